#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <ctime>
#include <functional>

#include <filesystem>

#include "commonlib/logger/Logger.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/PathSpace.h"
#include "tests/support/TestPrefix.h"

namespace fs = std::filesystem;

namespace {

class FileUtils : public ::testing::Test {
protected:
    TestPrefix prefix;
    bool IsDir(const std::u16string& path) { return fs::is_directory(prefix.Host(path)); }
    bool IsFile(const std::u16string& path) { return fs::is_regular_file(prefix.Host(path)); }
};

// Reads back the run log's records, deciphered.
std::vector<std::string> ReadLogRecords(const std::string& host) {
    std::string bytes = TestPrefix::ReadHostFile(host);
    uint32_t key[4];
    TeaKeyFromText(kDefaultLogKey, key);
    std::vector<std::string> records;
    size_t pos = 0;
    while (pos + 4 <= bytes.size()) {
        uint32_t n = static_cast<unsigned char>(bytes[pos]) |
                     static_cast<unsigned char>(bytes[pos + 1]) << 8 |
                     static_cast<unsigned char>(bytes[pos + 2]) << 16 |
                     static_cast<uint32_t>(static_cast<unsigned char>(bytes[pos + 3])) << 24;
        std::string record = bytes.substr(pos + 4, n);
        TeaDecipherRecord(reinterpret_cast<unsigned char*>(record.data()), record.size(), key);
        records.push_back(record);
        pos += 4 + n;
    }
    return records;
}

}  // namespace

TEST(PathText, NormalizeParentAndName) {
    struct Case {
        std::u16string path, normal, parent, name;
    } cases[] = {
        {u"C:/a//b/", u"C:\\a\\b", u"C:\\a", u"b"},
        {u"\\\\server\\share", u"\\server\\share", u"\\server", u"share"},
        {u"D:\\Games\\x.exe", u"D:\\Games\\x.exe", u"D:\\Games", u"x.exe"},
        {u"file.txt", u"file.txt", u"", u"file.txt"},
        {u"", u"", u"", u""},
        {u"C:\\", u"C:", u"", u"C:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizePath(c.path), c.normal);
        EXPECT_EQ(GetParentDir(c.path), c.parent);
        EXPECT_EQ(GetFileName(c.path), c.name);
    }
}

TEST(PathText, InstallPathValidity) {
    struct Case {
        std::u16string path;
        bool valid;
    } cases[] = {
        {u"D:\\My Games", true},
        {u"C:", true},
        {u"C:\\", true},
        {u"D:\\游戏\\启动器", true},
        {u"D:\\a?b", false},
        {u"\\\\server\\share", false},
        {u"", false},
        {u"Games", false},
        {u"D:\\a:b", false},
        {u"D:\\a/b", false},
        {u"D:\\a|b", false},
        {u"DD:\\x", false},
        {u"D:\\a\"b", false},
        {u"D:\\<x>", false},
        {u"D:\\x*", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidInstallPath(c.path), c.valid) << std::string(c.path.begin(), c.path.end());
    }
}

TEST_F(FileUtils, DriveExistsLooksAtTheFirstTwoCharacters) {
    EXPECT_TRUE(DriveExists(u"D:\\anything\\below"));
    EXPECT_TRUE(DriveExists(u"c:"));
    EXPECT_FALSE(DriveExists(u"Q:\\x"));
    EXPECT_FALSE(DriveExists(u"\\\\server\\share"));
    EXPECT_FALSE(DriveExists(u""));
}

TEST_F(FileUtils, CreateDirByVkCreatesEveryMissingFolder) {
    EXPECT_TRUE(CreateDirByVk(u"D:\\Games\\New"));
    EXPECT_TRUE(IsDir(u"D:\\Games\\New"));
    EXPECT_TRUE(CreateDirByVk(u"D:\\Games\\New"));
    EXPECT_TRUE(CreateDirByVk(u"D:/mixed/seps/"));
    EXPECT_TRUE(IsDir(u"D:\\mixed\\seps"));
    for (const char16_t* bad : {u"", u"\\\\server\\share\\x", u"Games\\x", u"Q:\\x"}) {
        EXPECT_FALSE(CreateDirByVk(bad));
    }
}

TEST_F(FileUtils, CreateDirByVkLogsWhenAPrefixIsAFile) {
    std::string logHost = prefix.Host(u"D:\\run.elog");
    ASSERT_TRUE(FileLogger::Instance()->Open(u"D:\\run.elog"));
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\file"), "x");
    EXPECT_FALSE(CreateDirByVk(u"D:\\file\\sub"));
    FileLogger::Instance()->Close();
    auto records = ReadLogRecords(logHost);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rfind("[ERRO][", 0), 0u);
    EXPECT_NE(records[0].find("[util\\FileUtils:220]CreateDirByVk:D:\\file\\sub\\ GetLastError 183\r\n"),
              std::string::npos)
        << records[0];
}

TEST_F(FileUtils, DeleteDirTreeRemovesEverythingIncludingReadOnlyFiles) {
    ASSERT_TRUE(CreateDirByVk(u"D:\\MiniLog\\deep\\er"));
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\MiniLog\\a.elog"), "1");
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\MiniLog\\deep\\er\\b"), "2");
    ASSERT_TRUE(platform::SetReadOnly(u"D:\\MiniLog\\deep\\er\\b", true));
    EXPECT_TRUE(DeleteDirTree(u"D:\\MiniLog\\"));
    EXPECT_FALSE(fs::exists(prefix.Host(u"D:\\MiniLog")));
    EXPECT_TRUE(DeleteDirTree(u"D:\\MiniLog\\"));  // already gone
    EXPECT_TRUE(DeleteDirTree(u"\\"));             // refused, reported as done
    EXPECT_TRUE(DeleteDirTree(u"/"));
    EXPECT_TRUE(fs::exists(prefix.DriveHost('D')));
}

TEST_F(FileUtils, DeleteDirTreeReportsAFolderItCannotRemove) {
    ASSERT_TRUE(CreateDirByVk(u"D:\\busy"));
    platform::FileHandle open =
        platform::CreateFile(u"D:\\busy\\held", platform::ACCESS_WRITE, platform::SHARE_NONE,
                             platform::Creation::CreateAlways, false);
    ASSERT_NE(open, platform::INVALID_FILE_HANDLE);
    EXPECT_FALSE(DeleteDirTree(u"D:\\busy\\"));
    EXPECT_TRUE(IsFile(u"D:\\busy\\held"));
    platform::CloseHandle(open);
}

TEST_F(FileUtils, IsDirWritableTestsTheNearestExistingParent) {
    EXPECT_TRUE(IsDirWritable(u"D:\\not\\yet\\there"));
    EXPECT_FALSE(fs::exists(prefix.Host(u"D:\\not")));
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::FindFiles(u"D:\\*.xqvk", &entries) || entries.empty());
    EXPECT_TRUE(entries.empty());  // the probe file is gone again
    EXPECT_FALSE(IsDirWritable(u""));
    EXPECT_FALSE(IsDirWritable(u"Q:\\x"));
    fs::permissions(prefix.DriveHost('D'),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    bool rootBypassesModes = ::geteuid() == 0;
    EXPECT_EQ(IsDirWritable(u"D:\\x"), rootBypassesModes);
    fs::permissions(prefix.DriveHost('D'), fs::perms::owner_write, fs::perm_options::add);
}

// What the writable probe cannot see: it tests the nearest existing parent.
TEST_F(FileUtils, DirCanBeMadeOnlyWithFoldersAlongTheWayAndNamesTheFileSystemTakes) {
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\file"), "x");
    const struct {
        const char16_t* path;
        bool made;
    } rows[] = {
        {u"D:\\", true},      {u"D:\\new\\deeper", true}, {u"D:\\file", false}, {u"D:\\file\\below", false},
        {u"D:\\a\"b", false}, {u"D:\\a:b\\c", false},     {u"Q:\\x", false},    {u"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DirCanBeMade(row.path), row.made)
            << std::string(row.path, row.path + std::char_traits<char16_t>::length(row.path));
        if (row.made) {
            EXPECT_TRUE(CreateDirByVk(row.path));
        }
    }
    EXPECT_TRUE(IsDirWritable(u"D:\\file\\below")) << "the probe alone would take it";
}

TEST_F(FileUtils, BlankAndUnicodeFiles) {
    EXPECT_TRUE(CreateBlankFile(u"D:\\a\\b\\blank.txt"));
    EXPECT_EQ(TestPrefix::ReadHostFile(prefix.Host(u"D:\\a\\b\\blank.txt")), "");
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\a\\b\\blank.txt"), "old");
    EXPECT_TRUE(CreateBlankFile(u"D:\\a\\b\\blank.txt"));
    EXPECT_EQ(TestPrefix::ReadHostFile(prefix.Host(u"D:\\a\\b\\blank.txt")), "");

    EXPECT_TRUE(CreateUnicodeFile(u"D:\\u.ini"));
    EXPECT_EQ(TestPrefix::ReadHostFile(prefix.Host(u"D:\\u.ini")), "\xFF\xFE");
    EXPECT_FALSE(CreateUnicodeFile(u"D:\\u.ini"));
    EXPECT_FALSE(CreateUnicodeFile(u"D:\\missing\\u.ini"));
}

TEST_F(FileUtils, DeleteRetryAttemptsAndWaits) {
    EXPECT_TRUE(DeleteFileRetry(u"D:\\none", 0));
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\f"), "x");
    platform::FailNextDeletesForTesting(platform::ERROR_SHARING_VIOLATION, 1);
    EXPECT_FALSE(DeleteFileRetry(u"D:\\f", 0));  // exactly one attempt
    EXPECT_TRUE(IsFile(u"D:\\f"));
    platform::FailNextDeletesForTesting(platform::ERROR_SHARING_VIOLATION, 2);
    EXPECT_TRUE(DeleteFileRetry(u"D:\\f", 2));  // third attempt succeeds
    EXPECT_FALSE(IsFile(u"D:\\f"));
}

TEST_F(FileUtils, MoveRetryReplacesTheTarget) {
    EXPECT_FALSE(MoveFileRetry(u"D:\\none", u"D:\\t", 3));
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\s"), "new");
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\t"), "old");
    platform::FailNextMovesForTesting(platform::ERROR_SHARING_VIOLATION, 1);
    EXPECT_FALSE(MoveFileRetry(u"D:\\s", u"D:\\t", 0));
    platform::FailNextMovesForTesting(platform::ERROR_SHARING_VIOLATION, 1);
    EXPECT_TRUE(MoveFileRetry(u"D:\\s", u"D:\\t", 1));
    EXPECT_EQ(TestPrefix::ReadHostFile(prefix.Host(u"D:\\t")), "new");
    EXPECT_FALSE(IsFile(u"D:\\s"));
}

TEST_F(FileUtils, SizeReadOnlyAndModifiedTime) {
    EXPECT_EQ(GetFileSize(u"D:\\none"), -1);
    EXPECT_EQ(GetFileSize(u"D:\\"), -1);
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\sized"), std::string(1234, 'x'));
    EXPECT_EQ(GetFileSize(u"D:\\sized"), 1234);
    platform::FileHandle exclusive = platform::CreateFile(
        u"D:\\sized", platform::ACCESS_READ, platform::SHARE_NONE, platform::Creation::OpenExisting, false);
    EXPECT_EQ(GetFileSize(u"D:\\sized"), 1234);  // found through its directory entry
    platform::CloseHandle(exclusive);

    EXPECT_FALSE(ClearReadOnly(u"D:\\none"));
    ASSERT_TRUE(platform::SetReadOnly(u"D:\\sized", true));
    EXPECT_TRUE(ClearReadOnly(u"D:\\sized"));
    platform::FileAttributes attributes;
    ASSERT_TRUE(platform::GetFileAttributes(u"D:\\sized", &attributes));
    EXPECT_FALSE(attributes.readOnly);

    int64_t when = 0;
    ASSERT_TRUE(GetFileModifiedTime(u"D:\\sized", when));
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_LE(std::abs(now - when), 5);
    EXPECT_FALSE(GetFileModifiedTime(u"D:\\none", when));
}

TEST_F(FileUtils, RelativeModifiedTimeIsBesideTheExecutable) {
    // The module folder is computed once per process; this is its only user here.
    platform::SetModuleFileNameForTesting(u"D:\\vk\\installer.exe");
    EXPECT_EQ(GetModuleDir(), u"D:\\vk");
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\vk\\vkradodezudad.ini"), "[Debug]\n");
    int64_t when = 0;
    EXPECT_TRUE(GetFileModifiedTime(u"vkradodezudad.ini", when));
    EXPECT_FALSE(GetFileModifiedTime(u"absent.ini", when));
    platform::SetModuleFileNameForTesting(u"");
}

namespace {

// A drive D: holding links to folders inside and outside it, next to host files
// outside the drive that no operation on D: may touch.
class FileUtilsLinks : public FileUtils {
protected:
    void SetUp() override {
        m_d = prefix.DriveHost('D');
        m_outside = prefix.Root() + "/outside";
        for (const std::string& file : {m_outside + "/keep.txt", prefix.Root() + "/x/keep.txt",
                                        m_d + "/inner/keep.txt", m_d + "/case/keep.txt"}) {
            TestPrefix::WriteHostFile(file, "precious");
        }
        fs::create_directories(m_d + "/tree/sub");
        TestPrefix::WriteHostFile(m_d + "/tree/sub/own.txt", "mine");
        fs::create_directory_symlink(m_outside, m_d + "/tree/out");
        fs::create_directory_symlink("../inner", m_d + "/tree/in");
        fs::create_symlink(m_outside + "/keep.txt", m_d + "/tree/file-link");
        fs::create_symlink(m_d + "/nowhere", m_d + "/tree/dangling");
        fs::create_directory_symlink(m_outside, m_d + "/linkout");
        fs::create_directory_symlink(m_d + "/inner", m_d + "/linkin");
    }
    std::string m_d;
    std::string m_outside;
};

}  // namespace

TEST_F(FileUtilsLinks, TreeOperationsStayInsideTheirDriveAndNeverDeleteThroughLinks) {
    const std::string probeDir = m_d + "/probe";
    struct Row {
        const char* what;
        std::function<bool()> run;
        bool result;
        std::vector<std::string> mustExist;
        std::vector<std::string> mustBeGone;
    } rows[] = {
        {"dot segments stop at the drive root", [] { return DeleteDirTree(u"D:\\..\\x\\"); }, true, {}, {}},
        {"links inside a tree go as links",
         [] { return DeleteDirTree(u"D:\\tree\\"); },
         true,
         {m_outside, m_d + "/inner"},
         {m_d + "/tree"}},
        {"a link given as the tree goes as the link",
         [] { return DeleteDirTree(u"D:\\linkout\\"); },
         true,
         {m_outside},
         {m_d + "/linkout"}},
        {"names that differ in case are other names",
         [] { return DeleteDirTree(u"D:\\CASE\\"); },
         true,
         {m_d + "/case/keep.txt"},
         {}},
        {"folders are made inside the drive",
         [] { return CreateDirByVk(u"C:\\..\\..\\made\\x"); },
         true,
         {prefix.DriveHost('C') + "/made/x"},
         {prefix.Root() + "/made"}},
        {"a user's link inside the drive is followed to make folders",
         [] { return CreateDirByVk(u"D:\\linkin\\made"); },
         true,
         {m_d + "/inner/made"},
         {}},
        {"a link at the probe's name is neither opened nor removed",
         [&] {
             fs::create_directories(probeDir);
             const auto now = std::time(nullptr);
             for (auto stamp = now; stamp <= now + 2; ++stamp) {
                 fs::create_symlink(m_outside + "/keep.txt",
                                    probeDir + "/vktest_" + std::to_string(stamp) + ".xqvk");
             }
             return IsDirWritable(u"D:\\probe\\new");
         },
         true,
         {probeDir + "/vktest_" + std::to_string(std::time(nullptr) + 2) + ".xqvk"},
         {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.run(), row.result) << row.what;
        for (const std::string& file : {m_outside + "/keep.txt", prefix.Root() + "/x/keep.txt",
                                        m_d + "/inner/keep.txt", m_d + "/case/keep.txt"}) {
            EXPECT_EQ(TestPrefix::ReadHostFile(file), "precious") << row.what << ": " << file;
        }
        for (const std::string& path : row.mustExist) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << row.what << ": " << path;
        }
        for (const std::string& path : row.mustBeGone) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << row.what << ": " << path;
        }
    }
    // The probe left nothing but the three links it found.
    size_t names = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(probeDir)) {
        ++names;
    }
    EXPECT_EQ(names, 3u);
}
