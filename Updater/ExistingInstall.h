#pragma once
// The start-up questions about an existing launcher and the rules that choose
// an installation directory. Pure decisions over the path space, the profile
// files and the registry; the install flow acts on them.

#include <cstdint>
#include <string>

struct BuildKind {
    bool testEdition = false;
    bool publicTest = false;
    bool international = false;
};

// More than this many free bytes make a directory qualify (400 MiB).
inline constexpr uint64_t kInstallSpaceThreshold = 419430400;

// "Tervola网络\Valkeen内部版", "Pinebrook\Solvane" or "Tervola网络\TervolaValkeen" (international first).
std::u16string DefaultSubPath(const BuildKind& build);
// "Pinebrook" for international builds, else "Tervola网络".
std::u16string SilentCompanyFolder(const BuildKind& build);
// The product folder name (test edition first).
std::u16string ProductFolder(const BuildKind& build);

// Writable, and more free space than the threshold.
bool DirQualifies(const std::u16string& path);
std::u16string ChooseInstallDir(const std::u16string& current, const BuildKind& build);
std::u16string QuickDefaultDir(const BuildKind& build);
std::u16string SilentDefaultDir(const std::u16string& folder, const BuildKind& build);

struct ExistingLauncher {
    bool found = false;
    std::u16string launcherPath;
    std::u16string installDir;  // as the detection leaves it (may change without a find)
};
ExistingLauncher DetectExistingLauncher(const BuildKind& build, const std::u16string& installDir);

// "%s%u" of the product folder and the process id (then "_new" when the folder
// already has that name), beside `installDir`.
std::u16string FreshSiblingFolder(const std::u16string& installDir, const std::u16string& productFolder,
                                  uint32_t processId);

// [Setting] "Version" of "hlupdate.ini" in the folder.
std::u16string InstalledVersion(const std::u16string& installDir);
// True when the installed launcher must not be trusted at start-up: a non-zero
// "VkStartFail" in "preference.ini", or a version older than the build's minimum.
bool ExistingInstallNeedsWindow(const std::u16string& installDir, const BuildKind& build);
// The description URL of the version check.
std::u16string VersionCheckUrl(const BuildKind& build);
