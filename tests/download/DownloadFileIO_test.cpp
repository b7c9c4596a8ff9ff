/*
 * Checks how byte ranges are written into one shared data file and how that file moves to its
 * destination at the end. Most tests open the file through the fixture, give it a length with
 * CreateEmptyFile, and then bind streams to inclusive ranges of that handle. A stream keeps its
 * own position inside its range, so several can share a handle. A refused Write returns -1 and
 * leaves the reason in errorKind and errorCode; the file's bytes are then read back through
 * Data().
 */
#include "commonlib/peer/DownloadFileIO.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/File.h"
#include "tests/download/DownloadFileIOTest.h"

namespace {

TEST_F(DownloadFileIOTest, FileNamesSitBesideTheDestination) {
    EXPECT_EQ(DataFilePath(u"D:\\Game\\setup.exe"), u"D:\\Game\\setup.exe.xqdt");
    // The suffixes stack: the meta name is built on the data file's name, not on the destination.
    EXPECT_EQ(MetaFilePath(DataFilePath(u"D:\\Game\\setup.exe")), u"D:\\Game\\setup.exe.xqdt.xqmt");
    EXPECT_EQ(MetaBackupPath(u"m.xqmt"), u"m.xqmt.mbk");
}

// The first block holds ten bytes and the second seven. The second stream writes only six, so byte
// 19 stays zero, as does the gap at 10 to 12.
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
    // The length is passed because the literal holds zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(Data(), std::string("abcdefghij\0\0\0XYZUVW\0", 20));
}

TEST_F(DownloadFileIOTest, WritesFromSeveralThreadsAtOnceLandAtTheirOwnOffsets) {
    constexpr int kThreads = 4;
    constexpr int kChunks = 200;
    constexpr uint32_t kChunk = 4096;
    CRefPtr<CDataFile> file = OpenData();
    std::vector<std::thread> writers;
    // One slot per thread, so the counts need no lock; they are read only after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            const std::string chunk(kChunk, static_cast<char>('a' + t));
            uint32_t error = 0;
            for (int i = 0; i < kChunks; ++i) {
                // Neighbouring chunks belong to different threads: thread 1 writes its chunk 2 at
                // (2 * 4 + 1) * 4096 = 36864.
                const uint64_t at = (static_cast<uint64_t>(i) * kThreads + t) * kChunk;
                failures[t] += file->WriteAt(at, chunk.data(), kChunk, error) ? 0 : 1;
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    file = nullptr;
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    const std::string content = Data();
    ASSERT_EQ(content.size(), size_t{kChunk} * kThreads * kChunks);
    int misplaced = 0;
    for (size_t at = 0; at < content.size(); at += kChunk) {
        const char expected = static_cast<char>('a' + (at / kChunk) % kThreads);
        // In a correct chunk the first other letter is at the next chunk's start, or nowhere for
        // the last chunk; an earlier hit means a stray byte.
        misplaced += content.find_first_not_of(expected, at) < at + kChunk ? 1 : 0;
    }
    EXPECT_EQ(misplaced, 0);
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
    // The refused three bytes did not move the position: these two still land at offsets 4 and 5
    // and fill the block.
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
    // The failed open leaves the stream usable enough to report its own error on the next Write.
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
    // 112 is the value of ERROR_DISK_FULL, passed on unchanged.
    EXPECT_EQ(stream.errorCode, 112);
}

TEST_F(DownloadFileIOTest, CreateEmptyFileKeepsOrDiscardsTheOldBytes) {
    TestPrefix::WriteHostFile(prefix.Host(data), "abcdef");
    CRefPtr<CDataFile> file = OpenData();
    ASSERT_TRUE(CreateEmptyFile(*file, 4, false));
    EXPECT_EQ(Data(), "abcd");
    ASSERT_TRUE(CreateEmptyFile(*file, 6, false));
    EXPECT_EQ(Data(), std::string("abcd\0\0", 6));
    // With true even the bytes inside the new length are cleared: the result is three zeros, not
    // "abc".
    ASSERT_TRUE(CreateEmptyFile(*file, 3, true));
    EXPECT_EQ(Data(), std::string(3, '\0'));
}

TEST_F(DownloadFileIOTest, ASecondOpenOfALockedDataFileFailsAndTouchesNothing) {
    CRefPtr<CDataFile> file = OpenData();
    ASSERT_TRUE(CreateEmptyFile(*file, 4, false));
    ASSERT_EQ(file->Length(), 4);
    uint32_t error = 0;
    // The first handle is still referenced here, so its lock stands.
    EXPECT_FALSE(CDataFile::Open(data, error));
    EXPECT_EQ(error, platform::ERROR_LOCK_VIOLATION);
    EXPECT_EQ(Data(), std::string(4, '\0'));
    file.reset();
    EXPECT_TRUE(CDataFile::Open(data, error));  // the lock goes with the last reference
}

class FinalMove : public DownloadFileIOTest, public ::testing::WithParamInterface<FinalMoveCase> {};

TEST_P(FinalMove, OnlyTheTasksOwnWholeFileReachesTheDestination) {
    CheckFinalMove(*this, GetParam());
}

// Removing or replacing the name of an open file is in DownloadFileIONames_test.cpp.
const FinalMoveCase kFinalMoves[] = {
    {"Untouched", [](DownloadFileIOTest&, const std::string&) {}, 0, 0},
    {"Truncated", [](DownloadFileIOTest&, const std::string& host) { fs::resize_file(HostPath(host), 2); }, 3,
     2011},
};

INSTANTIATE_TEST_SUITE_P(Names, FinalMove, ::testing::ValuesIn(kFinalMoves),
                         [](const auto& row) { return std::string(row.param.what); });

TEST_F(DownloadFileIOTest, AFailedFinalMoveKeepsBothFilesAndReportsTheSystemError) {
    CRefPtr<CDataFile> file = FinishedData();
    platform::FailNextMovesForTesting(platform::ERROR_SHARING_VIOLATION, 11);
    FinalMoveResult result = MoveDataFileToDestination(*file, destination, 4);
    EXPECT_EQ(result.type, 1);
    // 32 is the value of ERROR_SHARING_VIOLATION.
    EXPECT_EQ(result.code, 32);
    EXPECT_EQ(GetFileSize(data), 4);
    EXPECT_EQ(GetFileSize(MetaFilePath(data)), 1);
    // A negative size means that no such file exists.
    EXPECT_LT(GetFileSize(destination), 0);
}

}  // namespace
