#include <gtest/gtest.h>

#include "commonlib/core/FileEx.h"
#include "commonlib/logger/Logger.h"
#include "platform/Errors.h"
#include "tests/support/TestPrefix.h"

namespace {
class FileEx : public ::testing::Test {
protected:
    TestPrefix prefix;
};
}  // namespace

TEST_F(FileEx, OpenOfAMissingFileFillsTheErrorRecord) {
    CFileEx file;
    CFileExException error;
    EXPECT_FALSE(file.Open(u"D:\\missing.xqmt", CFileEx::kMetaLoad, &error));
    EXPECT_EQ(error.code, static_cast<int32_t>(platform::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(error.message, u"INVALID_HANDLE_VALUE");
    EXPECT_EQ(file.GetPath(), u"D:\\missing.xqmt");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Open(u"D:\\missing.xqmt", CFileEx::kMetaLoad));  // no record: still just false
}

TEST_F(FileEx, TheFourOpenWordsBehaveAsTheirCallersNeed) {
    // Data file: created, kept on reopen, shared for read and write with a second opener.
    CFileEx data;
    ASSERT_TRUE(data.Open(u"D:\\pkg.xqdt", CFileEx::kDataFile));
    data.SetLength(4096);
    data.Seek(100, CFileEx::kBegin);
    data.Write("abc", 3);
    CFileEx second;
    ASSERT_TRUE(second.Open(u"D:\\pkg.xqdt", CFileEx::kDataFile));
    EXPECT_EQ(second.GetLength(), 4096);
    second.Seek(100, CFileEx::kBegin);
    char buffer[3] = {};
    EXPECT_EQ(second.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    second.Close();
    data.Close();

    // Meta save keeps content, meta load reads an existing file, scratch write truncates.
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\t.xqmt"), "0123456789");
    CFileEx meta;
    ASSERT_TRUE(meta.Open(u"D:\\t.xqmt", CFileEx::kMetaSave));
    EXPECT_EQ(meta.GetLength(), 10);
    CFileEx reader;
    CFileExException error;
    // The loader would forbid writes that the saver already holds the right to.
    EXPECT_FALSE(reader.Open(u"D:\\t.xqmt", CFileEx::kMetaLoad, &error));
    EXPECT_EQ(error.code, static_cast<int32_t>(platform::ERROR_SHARING_VIOLATION));
    meta.Close();
    EXPECT_TRUE(reader.Open(u"D:\\t.xqmt", CFileEx::kMetaLoad));
    reader.Close();
    CFileEx scratch;
    ASSERT_TRUE(scratch.Open(u"D:\\t.xqmt", CFileEx::kScratchWrite));
    EXPECT_EQ(scratch.GetLength(), 0);
    scratch.Write("ini", 3);
    scratch.Close();
    EXPECT_EQ(TestPrefix::ReadHostFile(prefix.Host(u"D:\\t.xqmt")), "ini");
}

TEST_F(FileEx, ExclusiveSharingWordsRefuseASecondOpener) {
    CFileEx first;
    ASSERT_TRUE(first.Open(u"D:\\x.bin", 0x1012));  // read/write, exclusive, create
    for (uint32_t share : {0x00u, 0x10u, 0x50u, 0x70u}) {
        CFileEx other;
        CFileExException error;
        EXPECT_FALSE(other.Open(u"D:\\x.bin", share, &error)) << share;
        EXPECT_EQ(error.code, static_cast<int32_t>(platform::ERROR_SHARING_VIOLATION));
    }
}

TEST_F(FileEx, SetLengthTruncatesAndLeavesThePositionAtTheEnd) {
    CFileEx file;
    ASSERT_TRUE(file.Open(u"D:\\len.bin", CFileEx::kDataFile));
    file.Write("0123456789", 10);
    file.SetLength(4);
    EXPECT_EQ(file.GetLength(), 4);
    EXPECT_EQ(file.GetPosition(), 4);
    file.Seek(0, CFileEx::kBegin);
    EXPECT_EQ(file.GetLength(), 4);
    EXPECT_EQ(file.GetPosition(), 0);  // GetLength leaves the position alone
    EXPECT_EQ(file.Seek(-1, CFileEx::kEnd), 3);
}

TEST_F(FileEx, ClosedFileOperations) {
    CFileEx file;
    file.Write(nullptr, 0);  // nothing happens
    file.Flush();            // nothing happens
    EXPECT_EQ(file.Read(nullptr, 0), 0u);
    EXPECT_THROW(file.GetLength(), CFileExException);
    try {
        file.Seek(0, CFileEx::kBegin);
        FAIL() << "seek on a closed file must raise";
    } catch (const CFileExException& e) {
        EXPECT_EQ(e.code, static_cast<int32_t>(platform::ERROR_INVALID_HANDLE));
        EXPECT_EQ(e.sourceFile, u"core\\FileEx");
        EXPECT_EQ(e.sourceLine, 28);
    }
    try {
        file.Write("x", 1);
        FAIL() << "write on a closed file must raise";
    } catch (const CFileExException& e) {
        EXPECT_NE(e.code, 0);
    }
    file.Abort();  // never raises
    file.Close();  // closing a closed file is no failure
}

TEST_F(FileEx, WriteFailureCarriesThePath) {
    CFileEx file;
    ASSERT_TRUE(file.Open(u"D:\\ro.bin", 0x1000));  // read access only, create
    try {
        file.Write("x", 1);
        FAIL() << "write through a read-only handle must raise";
    } catch (const CFileExException& e) {
        EXPECT_EQ(e.code, static_cast<int32_t>(platform::ERROR_ACCESS_DENIED));
        EXPECT_EQ(e.message, u"D:\\ro.bin");
    }
}

TEST(Exception, FormatAndReport) {
    CFileExException e(5, u"D:\\a%sb");
    std::u16string text;
    e.Format(text);
    EXPECT_EQ(text, u"[Exception]core\\FileEx(28): code:5 errMsg:D:\\a%sb");

    struct Recorder : IException {
        std::u16string seen;
        bool OnReport(const std::u16string& description) override {
            seen = description;
            return true;
        }
    } recorder;
    recorder.code = -12;
    recorder.message = u"m";
    recorder.SetSource("core\\ProtoValue", 99);
    EXPECT_TRUE(recorder.Report());
    EXPECT_EQ(recorder.seen, u"[Exception]core\\ProtoValue(99): code:-12 errMsg:m");
}
