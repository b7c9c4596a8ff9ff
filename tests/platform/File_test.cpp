/*
 * Exercises the Windows-style file calls on drive paths and compares the results with what is on
 * the host disk. The fixture's prefix supplies the host folders behind the drives, so a path such
 * as D:\f.bin can be used through the platform calls and, by way of prefix.Host, as a plain host
 * file. Failures are judged in two steps: the return value first, then GetLastError straight after
 * it, before another platform call can change the code. The folder, link and cross-drive tests
 * also arrange or inspect the host side directly with std::filesystem.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/PathSpace.h"
#include "tests/support/TestPrefix.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Fixes the last CreateFile argument to false, so that a test states only access, sharing and
// creation mode. A valid handle belongs to the caller, who has to close it, since an open handle
// takes part in later sharing checks.
FileHandle Open(const std::u16string& path, uint32_t access, uint32_t share, Creation creation) {
    return CreateFile(path, access, share, creation, false);
}

class PlatformFile : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the prefix is set up before the
    // body runs and torn down after it.
    TestPrefix prefix;
};

}  // namespace

// The steps build on one another: the file is missing at first, CreateNew makes it with 5 bytes,
// and the later modes are tried against that content.
TEST_F(PlatformFile, CreationModesFollowWindows) {
    const std::u16string path = u"D:\\f.bin";
    EXPECT_EQ(Open(path, ACCESS_READ, SHARE_READ, Creation::OpenExisting), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing folder on the way gives another code than a missing file in an existing folder.
    EXPECT_EQ(Open(u"D:\\missing\\f.bin", ACCESS_READ, SHARE_READ, Creation::OpenExisting),
              INVALID_FILE_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    FileHandle h = Open(path, ACCESS_READ | ACCESS_WRITE, SHARE_NONE, Creation::CreateNew);
    ASSERT_NE(h, INVALID_FILE_HANDLE);
    uint32_t written = 0;
    ASSERT_TRUE(WriteFile(h, "hello", 5, &written));
    EXPECT_EQ(written, 5u);
    ASSERT_TRUE(CloseHandle(h));

    // An existing file makes CreateNew fail with ERROR_FILE_EXISTS, while OpenAlways below reports
    // the same situation as ERROR_ALREADY_EXISTS.
    EXPECT_EQ(Open(path, ACCESS_WRITE, SHARE_NONE, Creation::CreateNew), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    h = Open(path, ACCESS_READ | ACCESS_WRITE, SHARE_NONE, Creation::OpenAlways);
    ASSERT_NE(h, INVALID_FILE_HANDLE);
    // The open succeeded, yet the last error is set: this is how a caller learns that the file was
    // there before. It has to be read before the next platform call.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    int64_t size = 0;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size, 5);  // kept
    CloseHandle(h);

    h = Open(path, ACCESS_WRITE, SHARE_NONE, Creation::CreateAlways);
    ASSERT_NE(h, INVALID_FILE_HANDLE);
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size, 0);  // truncated
    CloseHandle(h);
}

TEST_F(PlatformFile, SeekPastFourGigabytesAndSetEnd) {
    FileHandle h = Open(u"D:\\big.bin", ACCESS_READ | ACCESS_WRITE, SHARE_NONE, Creation::CreateAlways);
    ASSERT_NE(h, INVALID_FILE_HANDLE);
    // The offset is 4294967306. Cut to 32 bits it would become 10, and both the position and the
    // size check would fail.
    const int64_t far = (int64_t{1} << 32) + 10;  // sparse: costs no disk space
    int64_t pos = 0;
    ASSERT_TRUE(SetFilePointer(h, far, 0, &pos));
    EXPECT_EQ(pos, far);
    ASSERT_TRUE(WriteFile(h, "x", 1, nullptr));
    int64_t size = 0;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size, far + 1);
    // SetEndOfFile cuts at the current position, so this seek to 3 decides the new size.
    ASSERT_TRUE(SetFilePointer(h, 3, 0, &pos));
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size, 3);
    // Counted from the start of the file, -10 would lie before the first byte, so the seek is
    // refused.
    EXPECT_FALSE(SetFilePointer(h, -10, 0, &pos));
    CloseHandle(h);
}

TEST_F(PlatformFile, SharingConflictsAreRefusedWithoutTouchingTheFile) {
    const std::u16string path = u"D:\\shared.bin";
    // This handle reads and writes but shares only reading. A second opener is checked in both
    // directions: its access must fit this share mask, and its own mask must admit the access
    // already held here.
    FileHandle first = Open(path, ACCESS_READ | ACCESS_WRITE, SHARE_READ, Creation::CreateAlways);
    ASSERT_NE(first, INVALID_FILE_HANDLE);
    WriteFile(first, "data", 4, nullptr);

    struct Case {
        uint32_t access;
        uint32_t share;
        Creation creation;
        bool allowed;
    } cases[] = {
        {ACCESS_READ, SHARE_READ | SHARE_WRITE, Creation::OpenExisting, true},  // reading is shared
        {ACCESS_READ, SHARE_READ, Creation::OpenExisting, false},  // would deny the first opener's writes
        {ACCESS_WRITE, SHARE_READ | SHARE_WRITE, Creation::OpenExisting, false},  // writing is not shared
        {ACCESS_READ, SHARE_READ | SHARE_WRITE, Creation::CreateAlways, false},   // truncation writes
    };
    for (const auto& c : cases) {
        FileHandle h = Open(path, c.access, c.share, c.creation);
        EXPECT_EQ(h != INVALID_FILE_HANDLE, c.allowed);
        // A granted handle must be closed before the next row, or it would join the first one in
        // the next sharing check.
        if (h != INVALID_FILE_HANDLE) {
            CloseHandle(h);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
    }
    // The CreateAlways row was refused before it could truncate, so the four bytes are still
    // there.
    EXPECT_EQ(TestPrefix::ReadHostFile(prefix.Host(path)), "data");
    // An open handle that does not share deletion blocks this call as well; the same call succeeds
    // once the handle is closed.
    EXPECT_FALSE(DeleteFile(path));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(first);
    EXPECT_TRUE(DeleteFile(path));
}

TEST_F(PlatformFile, ReadOnlyAttributeBlocksWritesDeletesAndReplacement) {
    const std::u16string path = u"D:\\ro.txt";
    TestPrefix::WriteHostFile(prefix.Host(path), "keep");
    ASSERT_TRUE(SetReadOnly(path, true));
    FileAttributes attributes;
    ASSERT_TRUE(GetFileAttributes(path, &attributes));
    EXPECT_TRUE(attributes.readOnly);

    EXPECT_EQ(Open(path, ACCESS_WRITE, SHARE_NONE, Creation::OpenExisting), INVALID_FILE_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFile(path));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\new.txt"), "new");
    // The same move succeeds below once the attribute is cleared from the target, so it is the
    // target's attribute that blocks the replacement.
    EXPECT_FALSE(MoveFileReplace(u"D:\\new.txt", path));
    EXPECT_EQ(TestPrefix::ReadHostFile(prefix.Host(path)), "keep");

    ASSERT_TRUE(SetReadOnly(path, false));
    EXPECT_TRUE(MoveFileReplace(u"D:\\new.txt", path));
    EXPECT_EQ(TestPrefix::ReadHostFile(prefix.Host(path)), "new");
}

TEST_F(PlatformFile, MoveReplacesAcrossDrivesAndHonoursTheTestSeam) {
    TestPrefix::WriteHostFile(prefix.Host(u"C:\\a.txt"), "payload");
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\b.txt"), "old");
    // Arms one failure only: the next move reports this code and leaves both files as they were,
    // and the one after it runs normally.
    FailNextMovesForTesting(ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileReplace(u"C:\\a.txt", u"D:\\b.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(MoveFileReplace(u"C:\\a.txt", u"D:\\b.txt"));
    EXPECT_EQ(TestPrefix::ReadHostFile(prefix.Host(u"D:\\b.txt")), "payload");
    EXPECT_FALSE(fs::exists(prefix.Host(u"C:\\a.txt")));
    // The successful move took the source away, so repeating it finds nothing to move.
    EXPECT_FALSE(MoveFileReplace(u"C:\\a.txt", u"D:\\b.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatformFile, BadPathsFailCleanly) {
    struct Case {
        std::u16string path;
        uint32_t error;
    } cases[] = {
        {u"", ERROR_PATH_NOT_FOUND},
        {u"D:\\a?b", ERROR_INVALID_NAME},
        {u"D:\\a*b", ERROR_INVALID_NAME},
        {u"D:\\a<b>", ERROR_INVALID_NAME},
        {u"\\\\server\\share\\f", ERROR_BAD_PATHNAME},
        {u"Q:\\f", ERROR_PATH_NOT_FOUND},
        {u"D:\\", ERROR_ACCESS_DENIED},  // a folder, not a file
    };
    for (const auto& c : cases) {
        // OpenAlways would create a file that is merely absent, so each refusal here comes from
        // the path itself.
        EXPECT_EQ(Open(c.path, ACCESS_READ, SHARE_READ, Creation::OpenAlways), INVALID_FILE_HANDLE);
        // Copying the UTF-16 units into a narrow string works because the rows are plain ASCII;
        // the text serves the failure message alone.
        EXPECT_EQ(GetLastError(), c.error) << std::string(c.path.begin(), c.path.end());
    }
    EXPECT_EQ(OpenStdioFile(u"D:\\", "rb"), nullptr);
    EXPECT_EQ(OpenStdioFile(u"D:\\nothing", "rb"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatformFile, DirectoriesAreCreatedListedAndRemoved) {
    EXPECT_TRUE(CreateDirectory(u"D:\\dir"));
    EXPECT_FALSE(CreateDirectory(u"D:\\dir"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectory(u"D:\\no\\such"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\dir\\one.txt"), "1");
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\dir\\two"), "2");
    ASSERT_TRUE(CreateDirectory(u"D:\\dir\\sub"));

    std::vector<DirEntry> entries;
    ASSERT_TRUE(FindFiles(u"D:\\dir\\*.*", &entries));
    // The five are ".", "..", one.txt, two and sub. As on Windows, *.* also matches names without
    // a dot.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, u".");
    EXPECT_EQ(entries[1].name, u"..");
    int dirs = 0;
    for (const auto& e : entries) {
        dirs += e.directory ? 1 : 0;
    }
    EXPECT_EQ(dirs, 3);
    // The vector still holds five entries at this point, so a size of 1 afterwards shows that a
    // search replaces the old content instead of adding to it.
    ASSERT_TRUE(FindFiles(u"D:\\dir\\*.txt", &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, u"one.txt");
    EXPECT_FALSE(FindFiles(u"D:\\nowhere\\*.*", &entries));

    EXPECT_FALSE(RemoveDirectory(u"D:\\dir"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_TRUE(RemoveDirectory(u"D:\\dir\\sub"));
    // This name is a file, and removing folders must not delete files.
    EXPECT_FALSE(RemoveDirectory(u"D:\\dir\\two"));
}

TEST_F(PlatformFile, LinksAreListedAsLinksAndRemovedAsLinks) {
    const std::string d = prefix.DriveHost('D');
    TestPrefix::WriteHostFile(d + "/target/keep.txt", "kept");
    fs::create_directory_symlink(d + "/target", d + "/dir-link");
    fs::create_symlink(d + "/target/keep.txt", d + "/file-link");
    std::vector<DirEntry> entries;
    // The pattern leaves out the folder named target, so exactly the two links come back.
    ASSERT_TRUE(FindFiles(u"D:\\*-link", &entries));
    ASSERT_EQ(entries.size(), 2u);
    for (const DirEntry& e : entries) {
        EXPECT_TRUE(e.link);
        EXPECT_EQ(e.directory, e.name == u"dir-link");  // a link to a folder counts as a folder
    }
    FileAttributes attributes;
    // The attributes combine two sources: the link flag describes the name itself, the directory
    // flag what it points to. The real folder below has no link flag.
    ASSERT_TRUE(GetFileAttributes(u"D:\\dir-link", &attributes));
    EXPECT_TRUE(attributes.link && attributes.directory);
    ASSERT_TRUE(GetFileAttributes(u"D:\\target", &attributes));
    EXPECT_FALSE(attributes.link);

    EXPECT_FALSE(RemoveDirectory(u"D:\\file-link"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_TRUE(RemoveDirectory(u"D:\\dir-link\\"));  // the link goes, even named as a folder
    EXPECT_FALSE(fs::exists(fs::symlink_status(d + "/dir-link")));
    // The file behind the link survives, so only the link was removed and not the folder it led
    // to.
    EXPECT_EQ(TestPrefix::ReadHostFile(d + "/target/keep.txt"), "kept");
}

TEST_F(PlatformFile, AMoveAcrossFileSystemsLeavesNoTemporaryAndFollowsNoLink) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/dev/shm/vktest.XXXXXX";
    // A rename cannot cross file systems, so the test needs a folder on a second one; /dev/shm is
    // usually a memory file system on Linux. The test goes on only if the folder exists and a
    // private subfolder could be made in it.
    if (!fs::is_directory("/dev/shm") || ::mkdtemp(pattern) == nullptr) {
        GTEST_SKIP() << "no second file system to move to";
    }
    const std::string other = pattern;
    // The folder lies outside the prefix and needs its own removal. A destructor also runs when a
    // failed ASSERT returns early, and the error_code overload keeps remove_all from throwing out
    // of it.
    struct Cleanup {
        std::string folder;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{other};
    ASSERT_TRUE(DefineDrive(u'E', other));
    TestPrefix::WriteHostFile(prefix.DriveHost('D') + "/moved.bin", "payload");
    TestPrefix::WriteHostFile(prefix.DriveHost('D') + "/victim", "precious");
    // The name an older build used for its temporary is a link now.
    fs::create_symlink(prefix.DriveHost('D') + "/victim", other + "/moved.bin.vkmove");
    EXPECT_TRUE(MoveFileReplace(u"D:\\moved.bin", u"E:\\moved.bin"));
    EXPECT_EQ(TestPrefix::ReadHostFile(other + "/moved.bin"), "payload");
    EXPECT_FALSE(fs::exists(prefix.DriveHost('D') + "/moved.bin"));
    // Writing through the planted link would have overwritten this file on D:.
    EXPECT_EQ(TestPrefix::ReadHostFile(prefix.DriveHost('D') + "/victim"), "precious");
    // The two names are moved.bin and the planted link; a temporary left behind would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 2);
}
