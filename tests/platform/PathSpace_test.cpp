/*
 * Checks the translation between Windows paths and host paths, and the drive, folder and
 * free-space queries that rest on it. Drives are links in the prefix's dosdevices folder;
 * ToHostPath goes from a drive letter to its target, and FromHostPath looks for the drive whose
 * target contains a host path. Each test creates its own TestPrefix first, because the lookups
 * depend on the drives it sets up. Some tests also change the process's current folder or the
 * drive links, since paths without a drive are resolved from those.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/PathSpace.h"
#include "tests/support/TestPrefix.h"

namespace fs = std::filesystem;

TEST(PathSpace, NewPrefixHasDrivesCAndZ) {
    TestPrefix prefix;
    EXPECT_TRUE(fs::is_symlink(prefix.Root() + "/prefix/dosdevices/c:"));
    EXPECT_EQ(fs::read_symlink(prefix.Root() + "/prefix/dosdevices/z:"), "/");
    auto letters = platform::GetDriveLetters();
    EXPECT_EQ(letters, (std::vector<char16_t>{u'C', u'D', u'Z'}));
    EXPECT_EQ(platform::GetDriveType(u"C:\\"), platform::DRIVE_FIXED);
    EXPECT_EQ(platform::GetDriveType(u"d:"), platform::DRIVE_FIXED);
    // A letter without a drive and a network path give the same answer, as neither has a root
    // folder here.
    EXPECT_EQ(platform::GetDriveType(u"Q:\\"), platform::DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(platform::GetDriveType(u"\\\\server\\share"), platform::DRIVE_NO_ROOT_DIR);
}

TEST(PathSpace, WindowsPathsMapToDriveTargets) {
    TestPrefix prefix;
    struct Case {
        std::u16string windows;
        std::string host;
    } cases[] = {
        {u"C:\\Games\\a.txt", prefix.DriveHost('C') + "/Games/a.txt"},
        {u"c:/Games/b", prefix.DriveHost('C') + "/Games/b"},
        {u"D:\\", prefix.DriveHost('D') + "/"},
        {u"D:", prefix.DriveHost('D') + "/"},
        {u"Z:\\etc\\hostname", "/etc/hostname"},
        {u"C:\\游戏\\文件", prefix.DriveHost('C') + "/游戏/文件"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ToHostPath(c.windows).value_or("<none>"), c.host);
    }
    // The two refusals differ in their code: a network path has a form that cannot be mapped,
    // while Q: is well formed but has no drive behind it.
    EXPECT_FALSE(platform::ToHostPath(u"\\\\server\\share\\x"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_BAD_PATHNAME);
    EXPECT_FALSE(platform::ToHostPath(u"Q:\\x"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_PATH_NOT_FOUND);
}

TEST(PathSpace, HostPathsMapBackToTheClosestDrive) {
    TestPrefix prefix;
    EXPECT_EQ(platform::FromHostPath(prefix.DriveHost('D') + "/Games/x.exe"), u"D:\\Games\\x.exe");
    EXPECT_EQ(platform::FromHostPath(prefix.DriveHost('C')), u"C:\\");
    // Z: leads to the host's root folder, so it takes a path that lies under no other drive.
    EXPECT_EQ(platform::FromHostPath("/opt/vk/bin/installer"), u"Z:\\opt\\vk\\bin\\installer");
    // A drive nested inside another drive's folder wins because it is closer.
    fs::create_directories(prefix.DriveHost('C') + "/inner");
    // Both C: and E: now contain the path. The longer target wins, which gives E:\f and not
    // C:\inner\f.
    platform::DefineDrive(u'E', prefix.DriveHost('C') + "/inner");
    EXPECT_EQ(platform::FromHostPath(prefix.DriveHost('C') + "/inner/f"), u"E:\\f");
}

TEST(PathSpace, ModuleFileNameIsAWindowsPath) {
    TestPrefix prefix;
    std::u16string module = platform::GetModuleFileName();
    // Makes sure that the drive letter, colon and backslash can be there before index 1 is read.
    ASSERT_GE(module.size(), 3u);
    EXPECT_EQ(module[1], u':');
    // Ties the test to the name of its executable: the binary has to have platform_test in its
    // name.
    EXPECT_NE(module.find(u"platform_test"), std::u16string::npos);
    platform::SetModuleFileNameForTesting(u"D:\\vk\\installer.exe");
    EXPECT_EQ(platform::GetModuleFileName(), u"D:\\vk\\installer.exe");
    platform::SetModuleFileNameForTesting(u"");
}

TEST(PathSpace, SpecialFoldersAreCreatedOnRequest) {
    TestPrefix prefix;
    // The order matters: this call must find the folder missing, and the next one, with true,
    // creates it.
    EXPECT_EQ(platform::GetSpecialFolderPath(platform::SpecialFolder::CommonAppData, false), u"");
    EXPECT_EQ(platform::GetSpecialFolderPath(platform::SpecialFolder::CommonAppData, true),
              u"C:\\ProgramData");
    EXPECT_TRUE(fs::is_directory(prefix.DriveHost('C') + "/ProgramData"));
    EXPECT_EQ(platform::GetSpecialFolderPath(platform::SpecialFolder::CommonDocuments, true),
              u"C:\\users\\Public\\Documents");
    std::u16string docs = platform::GetSpecialFolderPath(platform::SpecialFolder::PersonalDocuments, true);
    // A reverse search starting at position 0 can match only at the very beginning, so this is a
    // prefix test. The rest of the path is left open.
    EXPECT_EQ(docs.rfind(u"C:\\users\\", 0), 0u);
    EXPECT_TRUE(fs::is_directory(prefix.Host(docs)));
}

TEST(PathSpace, FreeSpaceComesFromTheDriveOrTheOverride) {
    TestPrefix prefix;
    uint64_t freeBytes = 0;
    uint64_t total = 0;
    // The test never creates Games, so the answer is for the drive and not for an existing folder.
    ASSERT_TRUE(platform::GetDiskFreeSpace(u"D:\\Games", &freeBytes, &total));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, total);
    platform::SetFreeSpaceOverrideForTesting(1234);
    ASSERT_TRUE(platform::GetDiskFreeSpace(u"C:\\", &freeBytes, nullptr));
    EXPECT_EQ(freeBytes, 1234u);
    // Clears the override before the last checks, so that it plays no part in them.
    platform::SetFreeSpaceOverrideForTesting(std::nullopt);
    EXPECT_FALSE(platform::GetDiskFreeSpace(u"Q:\\", &freeBytes, nullptr));
    EXPECT_FALSE(platform::GetDiskFreeSpace(u"nodrive", &freeBytes, nullptr));
}

namespace {

// Runs the test body from another current folder and comes back.
class CurrentDir {
public:
    // m_old is set before the body changes the folder, so it holds the place to return to. The new
    // folder must exist, or current_path throws.
    explicit CurrentDir(const std::string& host) : m_old(fs::current_path()) { fs::current_path(host); }
    // Objects declared later are destroyed first, so the process has left the folder before a
    // TestPrefix declared above is torn down.
    ~CurrentDir() { fs::current_path(m_old); }
    // A copy would switch the current folder back a second time, at some other moment.
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

private:
    fs::path m_old;
};

}  // namespace

// The test creates none of the folders in the rows, so the host cannot resolve the dots. In
// D:\a\..\..\..\b the first ".." drops a, the other two find nothing left to drop and stay at the
// root, and b ends up directly under D:.
TEST(PathSpace, DotSegmentsResolveInTheWindowsTextAndStopAtTheDriveRoot) {
    TestPrefix prefix;
    const std::string c = prefix.DriveHost('C');
    const std::string d = prefix.DriveHost('D');
    struct Case {
        std::u16string windows;
        std::string host;
    } cases[] = {
        {u"D:\\..\\x", d + "/x"},  // not beside the drive's target
        {u"D:\\a\\..\\..\\..\\b", d + "/b"},
        {u"C:\\..\\dosdevices\\d:", c + "/dosdevices/d:"},  // not into the prefix
        {u"D:\\.\\a\\.\\b\\", d + "/a/b/"},
        {u"D:/a//b/..", d + "/a"},
        {u"D:..", d + "/"},
        {u"Z:\\..\\etc", "/etc"},
        {u"D:\\a..\\..b\\...", d + "/a../..b/..."},  // only whole segments are dots
    };
    for (const auto& row : cases) {
        EXPECT_EQ(platform::ToHostPath(row.windows).value_or("<none>"), row.host)
            << std::string(row.windows.begin(), row.windows.end());
    }
}

TEST(PathSpace, PathsWithoutADriveTakeTheCurrentFolders) {
    TestPrefix prefix;
    const std::string d = prefix.DriveHost('D');
    fs::create_directories(d + "/games/sub");
    {
        // This folder lies under the target of D:, so D: becomes the current drive. A path with a
        // leading slash starts at its root, and one without starts at \games\sub.
        CurrentDir inside(d + "/games/sub");
        EXPECT_EQ(platform::ToHostPath(u"\\etc\\x").value_or("<none>"), d + "/etc/x");
        EXPECT_EQ(platform::ToHostPath(u"/etc/x").value_or("<none>"), d + "/etc/x");
        EXPECT_EQ(platform::ToHostPath(u"f.txt").value_or("<none>"), d + "/games/sub/f.txt");
        // The first two ".." use up sub and games; the other two stop at the root of D:.
        EXPECT_EQ(platform::ToHostPath(u"..\\..\\..\\..\\y").value_or("<none>"), d + "/y");
    }
    // Outside every drive the current folder is on Z:; without Z: such a path is refused.
    fs::create_directories(prefix.Root() + "/elsewhere");
    CurrentDir outside(prefix.Root() + "/elsewhere");
    EXPECT_EQ(platform::ToHostPath(u"\\etc\\x").value_or("<none>"), "/etc/x");
    // Deleting the link is enough to remove the drive for the calls that follow; nothing has to be
    // told about it.
    fs::remove(prefix.Root() + "/prefix/dosdevices/z:");
    EXPECT_FALSE(platform::ToHostPath(u"\\etc\\x"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(platform::ToHostPath(u"relative"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_PATH_NOT_FOUND);
}

TEST(PathSpace, HostNamesThatAreNotUtf8RoundTrip) {
    TestPrefix prefix;
    const std::string d = prefix.DriveHost('D');
    // The names cover bytes that never occur in UTF-8, a sequence cut short at the end, a valid
    // character followed by a stray byte, and a name that is valid throughout.
    for (const std::string name : {"bad\xFF\xFE", "caf\xC3", "\xC3\xA9t\xE9", "ok \xE4\xB8\xAD"}) {
        const std::string host = d + "/" + name;
        fs::create_directories(host);
        TestPrefix::WriteHostFile(host + "/settings.ini", name);
        const std::u16string windows = platform::FromHostPath(host);
        EXPECT_EQ(windows.substr(0, 3), u"D:\\");
        EXPECT_EQ(platform::ToHostPath(windows).value_or("<none>"), host);
        EXPECT_EQ(platform::ToHostPath(windows + u"\\settings.ini").value_or("<none>"),
                  host + "/settings.ini");
        // A name read from the folder leads back to the same folder.
        std::vector<platform::DirEntry> entries;
        // The ".." cancels the folder's own name, so this lists the root of D:, where the folder
        // should appear under the name that FromHostPath gave it.
        ASSERT_TRUE(platform::FindFiles(windows + u"\\..\\*.*", &entries));
        bool listed = false;
        for (const auto& entry : entries) {
            listed = listed || u"D:\\" + entry.name == windows;
        }
        EXPECT_TRUE(listed) << name;
    }
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::FindFiles(u"D:\\*.*", &entries));
    EXPECT_EQ(entries.size(), 6u);  // ".", ".." and the four folders, none merged into another
}

// The codes are the Windows numbers. EACCES and EPERM both become 5, so the mapping cannot be
// reversed, and EEXIST becomes 183, the already-exists code, rather than the file-exists code 80.
// Zero stays zero.
TEST(Errors, ErrnoMapsToWindowsCodes) {
    struct Case {
        int err;
        uint32_t code;
    } cases[] = {{ENOENT, 2}, {EACCES, 5}, {EPERM, 5}, {ENOSPC, 112}, {EEXIST, 183}, {EBUSY, 32}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ErrorFromErrno(c.err), c.code) << c.err;
    }
}
