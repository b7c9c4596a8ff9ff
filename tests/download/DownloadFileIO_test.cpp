#include "commonlib/peer/DownloadFileIO.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "tests/support/TestPrefix.h"

namespace {

class DownloadFileIOTest : public ::testing::Test {
public:
    std::string Data() { return TestPrefix::ReadHostFile(prefix.Host(data)); }
    CRefPtr<CDataFile> OpenData() {
        uint32_t error = 0;
        CRefPtr<CDataFile> file = CDataFile::Open(data, error);
        EXPECT_TRUE(file) << error;
        return file;
    }
    // A finished data file holding "new!", with a meta file beside it.
    CRefPtr<CDataFile> FinishedData() {
        CRefPtr<CDataFile> file = OpenData();
        uint32_t error = 0;
        EXPECT_TRUE(CreateEmptyFile(*file, 4, false) && file->WriteAt(0, "new!", 4, error));
        TestPrefix::WriteHostFile(prefix.Host(MetaFilePath(data)), "m");
        return file;
    }
    std::string Elsewhere(const std::string& name) { return prefix.DriveHost('D') + "/" + name; }
    TestPrefix prefix;
    const std::u16string destination = u"C:\\setup.exe";
    const std::u16string data = u"C:\\setup.exe.xqdt";
};

TEST_F(DownloadFileIOTest, FileNamesSitBesideTheDestination) {
    EXPECT_EQ(DataFilePath(u"D:\\Game\\setup.exe"), u"D:\\Game\\setup.exe.xqdt");
    EXPECT_EQ(MetaFilePath(DataFilePath(u"D:\\Game\\setup.exe")), u"D:\\Game\\setup.exe.xqdt.xqmt");
    EXPECT_EQ(MetaBackupPath(u"m.xqmt"), u"m.xqmt.mbk");
}

TEST_F(DownloadFileIOTest, TwoStreamsWriteTheirBlocksAtTheirOwnOffsetsThroughOneHandle) {
    CRefPtr<CDataFile> file = OpenData();
    ASSERT_TRUE(CreateEmptyFile(*file, 20, false));
    CXQDownloadFileIO first, second;
    ASSERT_TRUE(first.open(file, 0, 9));
    ASSERT_TRUE(second.open(file, 13, 19));
    EXPECT_EQ(second.Write("XYZ", 3), 3);
    EXPECT_EQ(first.Write("abcde", 5), 5);
    EXPECT_EQ(second.Write("UVW", 3), 3);
    EXPECT_EQ(first.Write("fghij", 5), 5);
    first.Close();
    second.Close();
    EXPECT_EQ(Data(), std::string("abcdefghij\0\0\0XYZUVW\0", 20));
}

TEST_F(DownloadFileIOTest, AStreamKeepsWritingToItsFileWhenTheNameIsDeleted) {
    CRefPtr<CDataFile> file = OpenData();
    ASSERT_TRUE(CreateEmptyFile(*file, 4, false));
    CXQDownloadFileIO stream;
    ASSERT_TRUE(stream.open(file, 0, 3));
    ASSERT_EQ(::unlink(prefix.Host(data).c_str()), 0);
    EXPECT_EQ(stream.Write("ab", 2), 2);
    EXPECT_FALSE(file->IsAtName(data));
    EXPECT_LT(GetFileSize(data), 0);  // no file is made again under the name
}

TEST_F(DownloadFileIOTest, BytesPastTheBlockAreRefusedWhole) {
    CRefPtr<CDataFile> file = OpenData();
    ASSERT_TRUE(CreateEmptyFile(*file, 10, false));
    CXQDownloadFileIO stream;
    ASSERT_TRUE(stream.open(file, 2, 5));
    EXPECT_EQ(stream.Write("ab", 2), 2);
    EXPECT_EQ(stream.Write("cde", 3), -1);  // one byte too many
    EXPECT_EQ(stream.errorKind, kStreamUser);
    EXPECT_EQ(stream.errorCode, kDownloadErrorLength);
    EXPECT_EQ(stream.Write("cd", 2), 2);
    EXPECT_EQ(stream.Write("e", 1), -1);
    stream.Close();
    EXPECT_EQ(Data(), std::string("\0\0abcd\0\0\0\0", 10));
}

TEST_F(DownloadFileIOTest, AfterResetNoByteReachesTheFile) {
    CRefPtr<CDataFile> file = OpenData();
    ASSERT_TRUE(CreateEmptyFile(*file, 4, false));
    CXQDownloadFileIO stream;
    ASSERT_TRUE(stream.open(file, 0, 3));
    stream.Reset();
    EXPECT_EQ(stream.Write("ab", 2), -1);
    EXPECT_EQ(stream.errorKind, kStreamHttp);
    EXPECT_EQ(stream.errorCode, kDownloadErrorFullAnswer);
    stream.Close();
    EXPECT_EQ(Data(), std::string(4, '\0'));
}

TEST_F(DownloadFileIOTest, WriteWithoutAnOpenFileFailsWith2001) {
    CXQDownloadFileIO stream;
    EXPECT_FALSE(stream.open(nullptr, 0, 3));
    EXPECT_EQ(stream.Write("a", 1), -1);
    EXPECT_EQ(stream.errorCode, kDownloadErrorNoFile);
    EXPECT_EQ(stream.errorKind, kStreamUser);
}

TEST_F(DownloadFileIOTest, AWriteThatTheDiskRefusesCarriesTheSystemError) {
    CRefPtr<CDataFile> file = OpenData();
    ASSERT_TRUE(CreateEmptyFile(*file, 4, false));
    CXQDownloadFileIO stream;
    ASSERT_TRUE(stream.open(file, 0, 3));
    platform::FailNextWritesForTesting(platform::ERROR_DISK_FULL);
    EXPECT_EQ(stream.Write("ab", 2), -1);
    EXPECT_EQ(stream.errorKind, kStreamSys);
    EXPECT_EQ(stream.errorCode, 112);
}

TEST_F(DownloadFileIOTest, CreateEmptyFileKeepsOrDiscardsTheOldBytes) {
    TestPrefix::WriteHostFile(prefix.Host(data), "abcdef");
    CRefPtr<CDataFile> file = OpenData();
    ASSERT_TRUE(CreateEmptyFile(*file, 4, false));
    EXPECT_EQ(Data(), "abcd");
    ASSERT_TRUE(CreateEmptyFile(*file, 6, false));
    EXPECT_EQ(Data(), std::string("abcd\0\0", 6));
    ASSERT_TRUE(CreateEmptyFile(*file, 3, true));
    EXPECT_EQ(Data(), std::string(3, '\0'));
}

TEST_F(DownloadFileIOTest, ASecondOpenOfALockedDataFileFailsAndTouchesNothing) {
    CRefPtr<CDataFile> file = OpenData();
    ASSERT_TRUE(CreateEmptyFile(*file, 4, false));
    ASSERT_EQ(file->Length(), 4);
    uint32_t error = 0;
    EXPECT_FALSE(CDataFile::Open(data, error));
    EXPECT_EQ(error, platform::ERROR_LOCK_VIOLATION);
    EXPECT_EQ(Data(), std::string(4, '\0'));
    file.reset();
    EXPECT_TRUE(CDataFile::Open(data, error));  // the lock goes with the last reference
}

// A link planted at the data file's name, to a file of the same size or to a small text.
TEST_F(DownloadFileIOTest, ALinkAtTheDataFileIsRemovedAsALinkAndItsTargetIsNeverWritten) {
    for (const std::string& target :
         {std::string(4, 'T'), std::string("a text file of thirty-four bytes\n!")}) {
        SCOPED_TRACE(target.size());
        const std::string targetPath = Elsewhere("target.txt");
        TestPrefix::WriteHostFile(targetPath, target);
        ::unlink(prefix.Host(data).c_str());
        ASSERT_EQ(::symlink(targetPath.c_str(), prefix.Host(data).c_str()), 0);
        CRefPtr<CDataFile> file = OpenData();
        ASSERT_TRUE(file);
        ASSERT_TRUE(CreateEmptyFile(*file, 4, true));
        ASSERT_TRUE(file->IsAtName(data));
        uint32_t error = 0;
        ASSERT_TRUE(file->WriteAt(0, "data", 4, error));
        EXPECT_EQ(TestPrefix::ReadHostFile(targetPath), target);
        EXPECT_EQ(Data(), "data");
        char buffer[8];
        EXPECT_LT(::readlink(prefix.Host(data).c_str(), buffer, sizeof(buffer)), 0);  // no link any more
    }
}

// What became of the data file's name before the final move.
struct FinalMoveCase {
    const char* what;
    std::function<void(DownloadFileIOTest&, const std::string& dataHost)> tamper;
    int32_t type;
    int32_t code;
};

class FinalMove : public DownloadFileIOTest, public ::testing::WithParamInterface<FinalMoveCase> {};

TEST_P(FinalMove, OnlyTheTasksOwnWholeFileReachesTheDestination) {
    const FinalMoveCase& c = GetParam();
    CRefPtr<CDataFile> file = FinishedData();
    TestPrefix::WriteHostFile(prefix.Host(destination), "old");
    const std::string target = Elsewhere("other.bin");
    TestPrefix::WriteHostFile(target, "othr");
    c.tamper(*this, prefix.Host(data));

    FinalMoveResult result = MoveDataFileToDestination(*file, destination, 4);
    EXPECT_EQ(result.type, c.type);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(TestPrefix::ReadHostFile(prefix.Host(destination)), c.type == 0 ? "new!" : "old");
    EXPECT_EQ(TestPrefix::ReadHostFile(target), "othr");
    EXPECT_LT(GetFileSize(MetaFilePath(data)), 0);  // moved, or describing a file that is gone
}

const FinalMoveCase kFinalMoves[] = {
    {"Untouched", [](DownloadFileIOTest&, const std::string&) {}, 0, 0},
    {"Deleted", [](DownloadFileIOTest&, const std::string& host) { ::unlink(host.c_str()); }, 3, 2011},
    {"ReplacedByAnotherFileOfTheSameSize",
     [](DownloadFileIOTest&, const std::string& host) {
         ::unlink(host.c_str());
         TestPrefix::WriteHostFile(host, "fake");
     },
     3, 2011},
    {"ReplacedByALink",
     [](DownloadFileIOTest& t, const std::string& host) {
         ::unlink(host.c_str());
         ASSERT_EQ(::symlink(t.Elsewhere("other.bin").c_str(), host.c_str()), 0);
     },
     3, 2011},
    {"Truncated", [](DownloadFileIOTest&, const std::string& host) { ::truncate(host.c_str(), 2); }, 3, 2011},
};

INSTANTIATE_TEST_SUITE_P(Names, FinalMove, ::testing::ValuesIn(kFinalMoves),
                         [](const auto& row) { return std::string(row.param.what); });

TEST_F(DownloadFileIOTest, AFailedFinalMoveKeepsBothFilesAndReportsTheSystemError) {
    CRefPtr<CDataFile> file = FinishedData();
    platform::FailNextMovesForTesting(platform::ERROR_SHARING_VIOLATION, 11);
    FinalMoveResult result = MoveDataFileToDestination(*file, destination, 4);
    EXPECT_EQ(result.type, 1);
    EXPECT_EQ(result.code, 32);
    EXPECT_EQ(GetFileSize(data), 4);
    EXPECT_EQ(GetFileSize(MetaFilePath(data)), 1);
    EXPECT_LT(GetFileSize(destination), 0);
}

}  // namespace
