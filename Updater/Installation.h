#pragma once
// What an installation writes and removes for the launcher: the names by
// build, the clean-up of an old installation, "tg.id", "preference.ini", the
// launcher's settings in both all-users folders, the auto-start value and the
// run log's removal. Any thread; every call stands alone.

#include <cstdint>
#include <string>

struct LauncherNames {
    std::u16string exe;              // "TervolaLauncher.exe" / "Solvane.exe"
    std::u16string settingsFile;     // "TervolaLaucher.ini" / "Solvane.ini"
    std::u16string section;          // also the auto-start name of the hidden-mode refresh
    std::u16string autoStartName;    // the auto-start name of the install button
    std::u16string documentsFolder;  // "\TervolaLauncher" / "\SolvaneIntl"
    std::u16string registryKey;      // "Software\TervolaLauncher" / "Software\SolvaneIntl"
};
LauncherNames LauncherNamesFor(bool international);
// "TestInstallPath" in a test edition, else "InstallPath".
std::u16string LauncherSettingsKey(bool testEdition);

// A clean-up may run only on the folder of the launcher that was found, never
// on a drive root or another folder the user typed. Both are compared as the
// system resolves and compares them (dots, links, and the case of names only
// where the system ignores it).
bool CleanupAllowed(const std::u16string& installDir, const std::u16string& foundLauncherPath);
// EndProcessAndDelFile when CleanupAllowed, else only a log line; true when it ran.
bool CleanUpBeforeReinstall(const std::u16string& installDir, const std::u16string& foundLauncherPath,
                            const LauncherNames& names);
// Ends the processes running from the launcher's own files in `dir` (its
// program, anything under its "bin" or "patch"; a bounded number) and deletes
// the launcher's files there.
void EndProcessAndDelFile(const std::u16string& dir, const LauncherNames& names);

// Writes the channel id as UTF-8 to "tg.id" in the folder.
bool WriteTgId(const std::u16string& installDir, const std::u16string& channelId);
// [Config] "StartupWithOS" (only with an auto-start option: -1 none, 0, 1) and "FromGameClientID".
bool WritePreference(const std::u16string& installDir, int autoStartOption, int32_t gameId);
// Both copies of the launcher's location; in hidden mode also refreshes an
// existing auto-start value.
void WriteLauncherLocation(const std::u16string& installDir, const LauncherNames& names, bool testEdition,
                           bool hidden);
// SetRunValue with "\"<launcher>\" --auto".
bool WriteAutoStart(const std::u16string& valueName, const std::u16string& launcherPath);
// Closes the file logger and removes the run log folder, when logging is on (1).
void ClearRunLog(int32_t logEnabled);
