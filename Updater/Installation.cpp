/*
 * Prepares a folder for the launcher and records where it was installed. A reinstall passes
 * through a guard that compares the folder with the launcher found earlier; only then are the
 * launcher's processes ended and its known files deleted. The writers then put the channel, the
 * preferences and the launcher's path in place. Clean-up must come before them, because it deletes
 * "tg.id" and "preference.ini" too. No state is kept between calls, and the names that differ by
 * build travel in a LauncherNames value.
 */
#include "Updater/Installation.h"

#include <vector>

#include "Updater/PackageProcess.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/File.h"
#include "platform/PathSpace.h"
#include "platform/Profile.h"

namespace {

constexpr const char16_t* kSource = u"MainDlg";
// More processes than a launcher ever runs; the loop must end even when one
// cannot be ended.
constexpr int kMaxEndedProcesses = 64;

// "." and ".." resolved in the Windows text; ".." stops at the drive.
std::u16string ResolveDots(const std::u16string& path) {
    std::vector<std::u16string> parts;
    const std::u16string normal = NormalizePath(path);
    size_t start = 0;
    while (start <= normal.size()) {
        size_t slash = normal.find(u'\\', start);
        if (slash == std::u16string::npos) {
            slash = normal.size();
        }
        std::u16string part = normal.substr(start, slash - start);
        // The first part, the drive, is never popped, and a ".." that finds nothing to remove is
        // dropped. "C:\a\..\b" becomes "C:\b", and "C:\..\.." becomes "C:".
        if (part == u".." && parts.size() > 1) {
            parts.pop_back();
        } else if (part != u"." && part != u"..") {
            parts.push_back(std::move(part));
        }
        start = slash + 1;
    }
    std::u16string resolved;
    for (const std::u16string& part : parts) {
        resolved += (resolved.empty() ? u"" : u"\\") + part;
    }
    return resolved;
}

bool IsDriveRoot(const std::u16string& path) {
    const std::u16string resolved = ResolveDots(path);
    // The length test comes first because it also protects the index after it. "C:\a\.." resolves
    // to "C:" and counts as a root. So does text without a drive letter, such as a relative path,
    // which makes the clean-up refuse it.
    return resolved.size() <= 2 || resolved[1] != u':' || resolved.find(u'\\') == std::u16string::npos;
}

// A drive's own folder reached by another name (a link, a drive pointing there).
bool IsDriveFolder(const std::u16string& dir) {
    for (char16_t letter : platform::GetDriveLetters()) {
        if (platform::SamePath(dir, std::u16string{letter, u':', u'\\'})) {
            return true;
        }
    }
    return false;
}

// A name in the launcher's folder that is the thing itself, not a link to
// something elsewhere whose processes are someone else's.
bool IsOwnEntry(const std::u16string& path, bool directory) {
    platform::FileAttributes attributes;
    return platform::GetFileAttributes(path, &attributes) && !attributes.link &&
           attributes.directory == directory;
}

// Only what runs from the launcher's own files: its program, or a file under
// its "bin" or "patch" folder. Another program kept in the same folder stays.
void EndLauncherProcesses(const std::u16string& dir, const LauncherNames& names) {
    const std::u16string program = dir + u"\\" + names.exe;
    // The count carries over from step to step. If the program accounts for 3 ended processes,
    // "bin" may end 61 more, and "patch" gets what is left after that. Ending by image has no
    // limit of its own, so the total is tested before the subtraction below.
    int ended = IsOwnEntry(program, false) ? EndProcessesOfImage(program) : 0;
    for (const char16_t* folder : {u"bin", u"patch"}) {
        const std::u16string path = dir + u"\\" + folder;
        if (ended < kMaxEndedProcesses && IsOwnEntry(path, true)) {
            ended += EndProcessesInDirectory(path, kMaxEndedProcesses - ended);
        }
    }
}

bool WriteLauncherKey(const std::u16string& file, const LauncherNames& names, bool testEdition,
                      const std::u16string& launcher) {
    // Must come before the write: on Windows the profile call keeps the encoding of an existing
    // file but starts a new one as ANSI, which can lose characters of the path.
    CreateUnicodeFile(file);
    return platform::WritePrivateProfileString(names.section, LauncherSettingsKey(testEdition), launcher,
                                               file);
}

}  // namespace

LauncherNames LauncherNamesFor(bool international) {
    if (international) {
        // Filled by position, and every field is a string, so a swapped pair would still compile.
        // Keep the order of the struct. Here the section and the auto-start name differ; in the
        // other build they are equal.
        return {u"Solvane.exe", u"Solvane.ini",   u"Solvane-Launcher",
                u"Solvane.exe", u"\\SolvaneIntl", u"Software\\SolvaneIntl"};
    }
    return {u"TervolaLauncher.exe", u"TervolaLaucher.ini", u"Tervolanet-Launcher",
            u"Tervolanet-Launcher", u"\\TervolaLauncher",  u"Software\\TervolaLauncher"};
}

std::u16string LauncherSettingsKey(bool testEdition) {
    return testEdition ? u"TestInstallPath" : u"InstallPath";
}

bool CleanupAllowed(const std::u16string& installDir, const std::u16string& foundLauncherPath) {
    // An empty path on either side means there is nothing to compare, so the answer is no. With
    // the launcher found at "D:\Games\T\TervolaLauncher.exe", the folder "D:\Games\T" is allowed
    // and its parent "D:\Games" is not.
    if (installDir.empty() || foundLauncherPath.empty() || IsDriveRoot(installDir)) {
        return false;
    }
    // Compared as the system compares names: here a folder spelt in another case
    // is another folder, on Windows the same one.
    return !IsDriveFolder(installDir) && platform::SamePath(installDir, GetParentDir(foundLauncherPath));
}

bool CleanUpBeforeReinstall(const std::u16string& installDir, const std::u16string& foundLauncherPath,
                            const LauncherNames& names) {
    if (!CleanupAllowed(installDir, foundLauncherPath)) {
        LogEvent(LOG_WARN, __LINE__, kSource, u"clean-up skipped: %s is not the launcher's folder",
                 installDir);
        return false;
    }
    EndProcessAndDelFile(installDir, names);
    return true;
}

// Makes no check of the folder itself; CleanUpBeforeReinstall does that before calling.
void EndProcessAndDelFile(const std::u16string& dir, const LauncherNames& names) {
    LogEvent(LOG_INFO, 1535, kSource, u"EndProcessAndDelFile, path:%s", dir);
    EnableDebugPrivilege();
    // Processes go first, since Windows does not delete the file of a running program.
    EndLauncherProcesses(dir, names);
    DeleteDirTree(dir + u"\\bin\\");
    DeleteDirTree(dir + u"\\patch\\");
    // A fixed list rather than the whole folder, so files the user keeps beside the launcher
    // survive, and so does the folder.
    for (const std::u16string& name :
         {names.exe, std::u16string(u"hlupdate.ini"), std::u16string(u"uninst.exe"),
          std::u16string(u"Launcher.ini"), std::u16string(u"tg.id"), std::u16string(u"preference.ini"),
          std::u16string(u"GameSettings.ini")}) {
        DeleteFileRetry(dir + u"\\" + name, 0);
    }
    LogEvent(LOG_INFO, 1592, kSource, u"EndProcessAndDelFile end");
}

bool WriteTgId(const std::u16string& installDir, const std::u16string& channelId) {
    // Opening a file for writing does not create missing folders, so the folder has to exist
    // first.
    CreateDirByVk(installDir);
    FILE* file = platform::OpenStdioFile(installDir + u"\\tg.id", "wb+");
    if (file == nullptr) {
        return false;
    }
    const std::string bytes = ToUtf8(channelId);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close stands first so that it runs even after a short write. Its result counts because
    // buffered bytes may reach the disk only here, and a full disk shows up then.
    return std::fclose(file) == 0 && ok;
}

bool WritePreference(const std::u16string& installDir, int autoStartOption, int32_t gameId) {
    const std::u16string path = FormatW(u"%s\\%s", installDir, u"preference.ini");
    bool ok = true;
    // A negative option leaves any "StartupWithOS" value already in the file as it is.
    if (autoStartOption >= 0) {
        ok = platform::WritePrivateProfileString(u"Config", u"StartupWithOS", autoStartOption ? u"1" : u"0",
                                                 path);
    }
    // The write stands before "&& ok" so that the game id is stored even when the first value
    // failed; the result is true only if both succeeded.
    return platform::WritePrivateProfileString(u"Config", u"FromGameClientID", ToText(gameId), path) && ok;
}

void WriteLauncherLocation(const std::u16string& installDir, const LauncherNames& names, bool testEdition,
                           bool hidden) {
    const std::u16string launcher = installDir + u"\\" + names.exe;
    const std::u16string appData = GetSpecialFolder(platform::SpecialFolder::CommonAppData);
    // The two copies are independent: a special folder that cannot be found skips its own copy
    // only.
    if (!appData.empty()) {
        WriteLauncherKey(appData + u"\\" + names.settingsFile, names, testEdition, launcher);
    }
    const std::u16string documents = GetSpecialFolder(platform::SpecialFolder::CommonDocuments);
    if (!documents.empty()) {
        const std::u16string folder = documents + names.documentsFolder;
        CreateDirByVk(folder);
        WriteLauncherKey(folder + u"\\" + names.settingsFile, names, testEdition, launcher);
    }
    // Refreshes a value that already exists and never adds one, so a hidden install does not turn
    // auto-start on.
    if (hidden && !GetRunValue(names.section).empty()) {
        WriteAutoStart(names.section, launcher);
    }
}

bool WriteAutoStart(const std::u16string& valueName, const std::u16string& launcherPath) {
    // The quotes keep a path with spaces, such as one under "C:\Program Files", together as the
    // program's name, with --auto as its argument.
    return SetRunValue(valueName, u"\"" + launcherPath + u"\" --auto");
}

void ClearRunLog(int32_t logEnabled) {
    if (logEnabled != 1) {
        return;
    }
    // The logger has to let go of its file before the folder is deleted, as Windows may refuse to
    // remove an open file.
    FileLogger::Instance()->Close();
    DeleteDirTree(GetModuleDir() + u"\\MiniLog\\");
}
