#include "Updater/Installation.h"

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

bool IsDriveRoot(const std::u16string& path) {
    std::u16string normal = NormalizePath(path);
    return normal.size() <= 2 || (normal.size() == 3 && normal[1] == u':');
}

bool WriteLauncherKey(const std::u16string& file, const LauncherNames& names, bool testEdition,
                      const std::u16string& launcher) {
    CreateUnicodeFile(file);
    return platform::WritePrivateProfileString(names.section, LauncherSettingsKey(testEdition), launcher,
                                               file);
}

}  // namespace

LauncherNames LauncherNamesFor(bool international) {
    if (international) {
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
    if (installDir.empty() || foundLauncherPath.empty() || IsDriveRoot(installDir)) {
        return false;
    }
    return ToLower(NormalizePath(installDir)) == ToLower(NormalizePath(GetParentDir(foundLauncherPath)));
}

void EndProcessAndDelFile(const std::u16string& dir, const LauncherNames& names) {
    LogEvent(LOG_INFO, 1535, kSource, u"EndProcessAndDelFile, path:%s", dir);
    EnableDebugPrivilege();
    EndProcessesInDirectory(dir, kMaxEndedProcesses);
    DeleteDirTree(dir + u"\\bin\\");
    DeleteDirTree(dir + u"\\patch\\");
    for (const std::u16string& name :
         {names.exe, std::u16string(u"hlupdate.ini"), std::u16string(u"uninst.exe"),
          std::u16string(u"Launcher.ini"), std::u16string(u"tg.id"), std::u16string(u"preference.ini"),
          std::u16string(u"GameSettings.ini")}) {
        DeleteFileRetry(dir + u"\\" + name, 0);
    }
    LogEvent(LOG_INFO, 1592, kSource, u"EndProcessAndDelFile end");
}

bool WriteTgId(const std::u16string& installDir, const std::u16string& channelId) {
    CreateDirByVk(installDir);
    FILE* file = platform::OpenStdioFile(installDir + u"\\tg.id", "wb+");
    if (file == nullptr) {
        return false;
    }
    const std::string bytes = ToUtf8(channelId);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

bool WritePreference(const std::u16string& installDir, int autoStartOption, int32_t gameId) {
    const std::u16string path = FormatW(u"%s\\%s", installDir, u"preference.ini");
    bool ok = true;
    if (autoStartOption >= 0) {
        ok = platform::WritePrivateProfileString(u"Config", u"StartupWithOS", autoStartOption ? u"1" : u"0",
                                                 path);
    }
    return platform::WritePrivateProfileString(u"Config", u"FromGameClientID", ToText(gameId), path) && ok;
}

void WriteLauncherLocation(const std::u16string& installDir, const LauncherNames& names, bool testEdition,
                           bool hidden) {
    const std::u16string launcher = installDir + u"\\" + names.exe;
    const std::u16string appData = GetSpecialFolder(platform::SpecialFolder::CommonAppData);
    if (!appData.empty()) {
        WriteLauncherKey(appData + u"\\" + names.settingsFile, names, testEdition, launcher);
    }
    const std::u16string documents = GetSpecialFolder(platform::SpecialFolder::CommonDocuments);
    if (!documents.empty()) {
        const std::u16string folder = documents + names.documentsFolder;
        CreateDirByVk(folder);
        WriteLauncherKey(folder + u"\\" + names.settingsFile, names, testEdition, launcher);
    }
    if (hidden && !GetRunValue(names.section).empty()) {
        WriteAutoStart(names.section, launcher);
    }
}

bool WriteAutoStart(const std::u16string& valueName, const std::u16string& launcherPath) {
    return SetRunValue(valueName, u"\"" + launcherPath + u"\" --auto");
}

void ClearRunLog(int32_t logEnabled) {
    if (logEnabled != 1) {
        return;
    }
    FileLogger::Instance()->Close();
    DeleteDirTree(GetModuleDir() + u"\\MiniLog\\");
}
