/*
 * Finds an already installed launcher and picks directories for a new installation. Detection
 * reads a recorded launcher path first and the registry second, then checks that the edition found
 * matches the build. The directory choosers combine a drive with folder names derived from the
 * build flags, and differ in how strictly they test a candidate. An empty string is their answer
 * when no candidate passes.
 */
#include "Updater/ExistingInstall.h"

#include <array>

#include "AppSettings.h"
#include "Updater/Installation.h"
#include "Updater/Version.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/PathSpace.h"
#include "platform/Profile.h"
#include "platform/Registry.h"

namespace {

constexpr const char16_t* kSource = u"MainDlg";
// The order is the preference: D: is tried before the C: drive.
constexpr std::array<const char16_t*, 5> kPreferredRoots = {u"D:\\", u"E:\\", u"C:\\", u"F:\\", u"G:\\"};

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
    // A drive root already ends in a backslash, so "D:\" and "x" give "D:\x", and "D:\a" gives
    // "D:\a\x".
    return folder.ends_with(u'\\') ? folder + name : folder + u"\\" + name;
}

bool IsPreferredRoot(char16_t letter) {
    for (const char16_t* root : kPreferredRoots) {
        if (root[0] == letter) {
            return true;
        }
    }
    return false;
}

bool IsTestInstallation(const std::u16string& launcherPath) {
    const std::u16string ini = GetParentDir(launcherPath) + u"\\bin\\test_app.ini";
    // A negative size means there is no such file, and an installation without it counts as a
    // regular one.
    if (GetFileSize(ini) < 0) {
        return false;
    }
    return DecimalToInt(platform::GetPrivateProfileString(u"Debug", u"TestClient", u"0", 260, ini)) != 0;
}

}  // namespace

// International wins over the test edition here, while ProductFolder tests them the other way
// round. With both flags set this gives "Pinebrook\Solvane", but ProductFolder gives "Valkeen内部版".
std::u16string DefaultSubPath(const BuildKind& build) {
    if (build.international) {
        return u"Pinebrook\\Solvane";
    }
    return build.testEdition ? u"Tervola网络\\Valkeen内部版" : u"Tervola网络\\TervolaValkeen";
}

std::u16string SilentCompanyFolder(const BuildKind& build) {
    return build.international ? u"Pinebrook" : u"Tervola网络";
}

std::u16string ProductFolder(const BuildKind& build) {
    if (build.testEdition) {
        return u"Valkeen内部版";
    }
    return build.international ? u"Solvane" : u"TervolaValkeen";
}

bool DirQualifies(const std::u16string& path) {
    // Exactly the threshold is not enough; there must be at least one byte more.
    return IsDirWritable(path) && GetFreeDiskSpace(path) > kInstallSpaceThreshold;
}

// Keeps the current directory if it qualifies, then tries the preferred roots in order, then the
// remaining fixed drives.
std::u16string ChooseInstallDir(const std::u16string& current, const BuildKind& build) {
    if (!current.empty() && DirQualifies(current)) {
        return current;
    }
    const std::u16string sub = DefaultSubPath(build);
    for (const char16_t* root : kPreferredRoots) {
        if (DirQualifies(Join(root, sub))) {
            return Join(root, sub);
        }
    }
    for (char16_t letter : platform::GetDriveLetters()) {
        std::u16string root = std::u16string(1, letter) + u":\\";
        // Preferred letters have already failed above, so they are skipped. The drive type is
        // tested before the directory, which keeps removable and network drives from being probed.
        if (!IsPreferredRoot(letter) && platform::GetDriveType(root) == platform::DRIVE_FIXED &&
            DirQualifies(Join(root, sub))) {
            return Join(root, sub);
        }
    }
    return u"";
}

// Checks only that the drive exists, not free space or write access, so the result is a suggestion
// that may still fail DirQualifies.
std::u16string QuickDefaultDir(const BuildKind& build) {
    for (const char16_t* root : kPreferredRoots) {
        if (DriveExists(root)) {
            return Join(root, DefaultSubPath(build));
        }
    }
    return u"";
}

std::u16string SilentDefaultDir(const std::u16string& folder, const BuildKind& build) {
    // The first choice is a folder next to the directory the running module is in, and it must
    // meet the full space and write test.
    const std::u16string beside = FormatW(u"%s\\%s", GetParentDir(GetModuleDir()), folder);
    if (DirQualifies(beside)) {
        return beside;
    }
    for (char16_t letter : platform::GetDriveLetters()) {
        std::u16string root = std::u16string(1, letter) + u":\\";
        if (platform::GetDriveType(root) != platform::DRIVE_FIXED) {
            continue;
        }
        std::u16string candidate = Join(Join(root, SilentCompanyFolder(build)), folder);
        // On this fallback path write access alone decides; free space is not looked at.
        if (IsDirWritable(candidate)) {
            return candidate;
        }
    }
    return u"";
}

// The returned installDir starts as the caller's and may be replaced even when nothing is found,
// so callers must read found separately.
ExistingLauncher DetectExistingLauncher(const BuildKind& build, const std::u16string& installDir) {
    ExistingLauncher result;
    result.installDir = installDir;
    const LauncherNames names = LauncherNamesFor(build.international);
    const std::u16string key = LauncherSettingsKey(build.testEdition);
    const std::u16string documents = GetSpecialFolder(platform::SpecialFolder::CommonDocuments);
    std::u16string recorded;
    if (!documents.empty()) {
        recorded = platform::GetPrivateProfileString(
            names.section, key, u"", 2048, documents + names.documentsFolder + u"\\" + names.settingsFile);
    }
    // A recorded path whose file is gone is ignored, and the registry is asked instead.
    if (!recorded.empty() && GetFileSize(recorded) >= 0) {
        result = {true, recorded, GetParentDir(recorded)};
    } else {
        std::u16string dir;
        if (platform::RegGetStringValue(names.registryKey,
                                        build.testEdition ? u"TestInstallPath" : u"InstPath", &dir) &&
            !dir.empty()) {
            // The registry's directory is adopted before the launcher is looked for, so it stays
            // the suggestion even if the launcher file is missing.
            result.installDir = dir;
            const std::u16string launcher = Join(dir, names.exe);
            if (GetFileSize(launcher) >= 0) {
                result.found = true;
                result.launcherPath = launcher;
            } else if (build.international) {
                // Without a launcher an international build drops the directory altogether, the
                // caller's included.
                result.installDir.clear();
            } else if (build.testEdition && GetFileName(dir) != u"Valkeen内部版") {
                // A test build moves to a sibling with the test folder's name: "D:\Games\Old"
                // becomes "D:\Games\Valkeen内部版". A directory already named so is kept.
                result.installDir = Join(GetParentDir(dir), u"Valkeen内部版");
            }
        }
    }
    // A launcher of the other edition must not be reported as this one. Only the find is
    // withdrawn; installDir keeps pointing at the place where it was.
    if (result.found && IsTestInstallation(result.launcherPath) != build.testEdition) {
        result.found = false;
        result.launcherPath.clear();
        LogEvent(LOG_ERRO, 1254, kSource, u"Valkeen不一致, ty_client_:%d", build.testEdition ? 1 : 0);
    }
    return result;
}

std::u16string FreshSiblingFolder(const std::u16string& installDir, const std::u16string& productFolder,
                                  uint32_t processId) {
    // Product folder "Solvane" and process id 4321 give "Solvane4321", or "Solvane4321_new" when
    // installDir already has that name.
    std::u16string name = FormatW(u"%s%u", productFolder, processId);
    if (GetFileName(installDir) == name) {
        name += u"_new";
    }
    const std::u16string parent = GetParentDir(installDir);
    // With no parent to put it beside, the new folder goes inside installDir.
    return parent.empty() ? installDir + u"\\" + name : parent + u"\\" + name;
}

std::u16string InstalledVersion(const std::u16string& installDir) {
    // Gives an empty string when the file or the entry is missing.
    return platform::GetPrivateProfileString(u"Setting", u"Version", u"", 260,
                                             installDir + u"\\hlupdate.ini");
}

bool ExistingInstallNeedsWindow(const std::u16string& installDir, const BuildKind& build) {
    const std::u16string startFail = platform::GetPrivateProfileString(u"Config", u"VkStartFail", u"", 260,
                                                                       installDir + u"\\preference.ini");
    // A recorded start failure decides at once, whatever the version is.
    if (DecimalToInt(startFail) != 0) {
        return true;
    }
    const CVersion minimum = CVersion::Parse(build.international ? u"1.0.0" : u"2.1.784");
    // The comparison is strict, so an installation at exactly the minimum version passes.
    return CVersion::Parse(InstalledVersion(installDir)).IsOlderThan(minimum);
}

std::u16string VersionCheckUrl(const BuildKind& build) {
    // The test edition outranks international here, and publicTest counts only within it.
    if (build.testEdition) {
        return build.publicTest ? ConfigUrlPublicTest() : ConfigUrlInternalTest();
    }
    return build.international ? ConfigUrlInternational() : ConfigUrlDomestic();
}
