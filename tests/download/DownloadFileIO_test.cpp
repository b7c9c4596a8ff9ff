#include "commonlib/peer/DownloadFileIO.h"

#include <gtest/gtest.h>

#include <string>

#include "commonlib/util/FileUtils.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "tests/support/TestPrefix.h"

namespace {

class DownloadFileIOTest : public ::testing::Test {
protected:
    std::string Data() { return TestPrefix::ReadHostFile(prefix.Host(data)); }
    TestPrefix prefix;
    const std::u16string destination = u"C:\\setup.exe";
    const std::u16string data = u"C:\\setup.exe.xqdt";
};

TEST_F(DownloadFileIOTest, FileNamesSitBesideTheDestination) {
    EXPECT_EQ(DataFilePath(u"D:\\Game\\setup.exe"), u"D:\\Game\\setup.exe.xqdt");
    EXPECT_EQ(MetaFilePath(DataFilePath(u"D:\\Game\\setup.exe")), u"D:\\Game\\setup.exe.xqdt.xqmt");
    EXPECT_EQ(MetaBackupPath(u"m.xqmt"), u"m.xqmt.mbk");
}

TEST_F(DownloadFileIOTest, TwoStreamsWriteTheirBlocksAtTheirOwnOffsets) {
    ASSERT_TRUE(CreateEmptyFile(data, 20, false));
    CXQDownloadFileIO first, second;
    ASSERT_TRUE(first.open(data, 0, 9));
    ASSERT_TRUE(second.open(data, 13, 19));
    EXPECT_EQ(second.Write("XYZ", 3), 3);
    EXPECT_EQ(first.Write("abcde", 5), 5);
    EXPECT_EQ(second.Write("UVW", 3), 3);
    EXPECT_EQ(first.Write("fghij", 5), 5);
    first.Close();
    second.Close();
    EXPECT_EQ(Data(), std::string("abcdefghij\0\0\0XYZUVW\0", 20));
}

TEST_F(DownloadFileIOTest, BytesPastTheBlockAreRefusedWhole) {
    ASSERT_TRUE(CreateEmptyFile(data, 10, false));
    CXQDownloadFileIO stream;
    ASSERT_TRUE(stream.open(data, 2, 5));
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
    ASSERT_TRUE(CreateEmptyFile(data, 4, false));
    CXQDownloadFileIO stream;
    ASSERT_TRUE(stream.open(data, 0, 3));
    stream.Reset();
    EXPECT_EQ(stream.Write("ab", 2), -1);
    EXPECT_EQ(stream.errorKind, kStreamHttp);
    EXPECT_EQ(stream.errorCode, kDownloadErrorFullAnswer);
    stream.Close();
    EXPECT_EQ(Data(), std::string(4, '\0'));
}

TEST_F(DownloadFileIOTest, WriteWithoutAnOpenFileFailsWith2001) {
    CXQDownloadFileIO stream;
    EXPECT_FALSE(stream.open(u"Q:\\nowhere\\x", 0, 3));
    EXPECT_EQ(stream.errorKind, kStreamSys);
    EXPECT_EQ(stream.Write("a", 1), -1);
    EXPECT_EQ(stream.errorCode, kDownloadErrorNoFile);
    EXPECT_EQ(stream.errorKind, kStreamUser);
}

TEST_F(DownloadFileIOTest, CreateEmptyFileKeepsOrDiscardsTheOldBytes) {
    TestPrefix::WriteHostFile(prefix.Host(data), "abcdef");
    ASSERT_TRUE(CreateEmptyFile(data, 4, false));
    EXPECT_EQ(Data(), "abcd");
    ASSERT_TRUE(CreateEmptyFile(data, 6, false));
    EXPECT_EQ(Data(), std::string("abcd\0\0", 6));
    ASSERT_TRUE(CreateEmptyFile(data, 3, true));
    EXPECT_EQ(Data(), std::string(3, '\0'));
}

TEST_F(DownloadFileIOTest, TheFinalMoveReplacesTheDestinationAndDeletesTheMetaFile) {
    TestPrefix::WriteHostFile(prefix.Host(data), "new!");
    TestPrefix::WriteHostFile(prefix.Host(MetaFilePath(data)), "m");
    TestPrefix::WriteHostFile(prefix.Host(destination), "old");
    FinalMoveResult result = MoveDataFileToDestination(data, destination, 4);
    EXPECT_EQ(result.type, 0);
    EXPECT_EQ(TestPrefix::ReadHostFile(prefix.Host(destination)), "new!");
    EXPECT_LT(GetFileSize(data), 0);
    EXPECT_LT(GetFileSize(MetaFilePath(data)), 0);
}

TEST_F(DownloadFileIOTest, AFailedFinalMoveKeepsBothFilesAndReportsTheSystemError) {
    TestPrefix::WriteHostFile(prefix.Host(data), "new!");
    TestPrefix::WriteHostFile(prefix.Host(MetaFilePath(data)), "m");
    platform::FailNextMovesForTesting(platform::ERROR_SHARING_VIOLATION, 11);
    FinalMoveResult result = MoveDataFileToDestination(data, destination, 4);
    EXPECT_EQ(result.type, 1);
    EXPECT_EQ(result.code, 32);
    EXPECT_EQ(GetFileSize(data), 4);
    EXPECT_EQ(GetFileSize(MetaFilePath(data)), 1);
    EXPECT_LT(GetFileSize(destination), 0);
}

TEST_F(DownloadFileIOTest, AMissingDataFileIsSuccessOnlyWhenTheDestinationIsWhole) {
    TestPrefix::WriteHostFile(prefix.Host(MetaFilePath(data)), "m");
    FinalMoveResult missing = MoveDataFileToDestination(data, destination, 4);
    EXPECT_EQ(missing.type, 1);
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(GetFileSize(MetaFilePath(data)), 1);

    TestPrefix::WriteHostFile(prefix.Host(destination), "full");
    FinalMoveResult whole = MoveDataFileToDestination(data, destination, 4);
    EXPECT_EQ(whole.type, 0);
    EXPECT_LT(GetFileSize(MetaFilePath(data)), 0);
}

}  // namespace
