// Reading and replacing host files that outside input names.
#include "platform/RegularFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/TestPrefix.h"

using namespace platform;

namespace {

namespace fs = std::filesystem;

// The tests work on plain host paths inside the folder behind D:, without going through drive
// letters.
class RegularFileTest : public testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_prefix.DriveHost('D') + "/" + name; }
    // Names in the folder, so that a temporary left behind shows.
    size_t Entries() const {
        // The empty braces become a default-constructed iterator, which marks the end. Directory
        // iteration leaves out "." and "..", so the count is that of real names.
        return static_cast<size_t>(std::distance(fs::directory_iterator(m_prefix.DriveHost('D')), {}));
    }
    TestPrefix m_prefix;
};

TEST_F(RegularFileTest, WholeFilesUpToTheLimit) {
    TestPrefix::WriteHostFile(Path("a"), "12345");
    const struct {
        uint64_t limit;
        FileRefusal refusal;
        std::string bytes;
    } cases[] = {
        {5, FileRefusal::None, "12345"}, {4, FileRefusal::TooLarge, ""}, {0, FileRefusal::TooLarge, ""}};
    // The limit is inclusive: 5 accepts the five bytes, while 4 refuses the file and hands back no
    // partial content.
    for (const auto& c : cases) {
        RegularFileBytes read = ReadRegularHostFile(Path("a"), c.limit);
        EXPECT_EQ(read.refusal, c.refusal) << c.limit;
        EXPECT_EQ(read.bytes, c.bytes) << c.limit;
    }
    EXPECT_EQ(ReadRegularHostFile(Path("none"), 5).refusal, FileRefusal::Missing);
    // A missing folder on the way counts as Missing, just like a missing file.
    EXPECT_EQ(ReadRegularHostFile(Path("none/deeper"), 5).refusal, FileRefusal::Missing);
    // A generated file reports size 0 but has bytes: the limit holds for what is read.
    EXPECT_EQ(ReadRegularHostFile("/proc/self/maps", 8).refusal, FileRefusal::TooLarge);
}

TEST_F(RegularFileTest, SameFileThroughLinksAndHardLinks) {
    TestPrefix::WriteHostFile(Path("log"), "x");
    TestPrefix::WriteHostFile(Path("other"), "x");
    fs::create_symlink(Path("log"), Path("soft"));
    fs::create_hard_link(Path("log"), Path("hard"));
    EXPECT_TRUE(IsSameHostFile(Path("log"), Path("soft")));
    EXPECT_TRUE(IsSameHostFile(Path("hard"), Path("log")));
    // Both files hold the same single byte, so the answer must come from the identity of the file
    // and not from its content.
    EXPECT_FALSE(IsSameHostFile(Path("log"), Path("other")));
    EXPECT_FALSE(IsSameHostFile(Path("log"), Path("none")));
}

TEST_F(RegularFileTest, AWriterReplacesOnlyOnCommit) {
    TestPrefix::WriteHostFile(Path("out"), "old");
    {
        CReplacingFileWriter writer;
        ASSERT_EQ(writer.Open(Path("out")), FileRefusal::None);
        writer << "half";
        // Pushes the text out of the stream's buffer, so the check below shows that the bytes went
        // somewhere other than the target.
        writer.flush();
        EXPECT_EQ(TestPrefix::ReadHostFile(Path("out")), "old");
    }  // given up: the old file stays, the temporary goes
    EXPECT_EQ(TestPrefix::ReadHostFile(Path("out")), "old");
    // Only out is left; an abandoned temporary would be counted too.
    EXPECT_EQ(Entries(), 1u);

    CReplacingFileWriter writer;
    ASSERT_EQ(writer.Open(Path("new")), FileRefusal::None);
    writer << std::string(200000, 'n');  // more than one buffer
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(TestPrefix::ReadHostFile(Path("new")), std::string(200000, 'n'));
    EXPECT_EQ(Entries(), 2u);
}

TEST_F(RegularFileTest, AWriterWritesThroughALinkAndKeepsTheMode) {
    TestPrefix::WriteHostFile(Path("target"), "old");
    ASSERT_EQ(::chmod(Path("target").c_str(), 0640), 0);
    fs::create_symlink(Path("target"), Path("link"));
    CReplacingFileWriter writer;
    ASSERT_EQ(writer.Open(Path("link")), FileRefusal::None);
    writer << "new";
    ASSERT_TRUE(writer.Commit());
    // Renaming a temporary over the link's own name would have turned the link into a regular file
    // and left the target with its old text.
    EXPECT_TRUE(fs::is_symlink(Path("link")));
    EXPECT_EQ(TestPrefix::ReadHostFile(Path("target")), "new");
    struct stat st {};
    ASSERT_EQ(::stat(Path("target").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission bits, which must be the 0640 set
    // above and not those of a newly created file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(RegularFileTest, AReadOnlyFileIsNotReplaced) {
    TestPrefix::WriteHostFile(Path("kept"), "old");
    ASSERT_EQ(::chmod(Path("kept").c_str(), 0440), 0);
    // Permission bits do not stop the superuser, so the refusal could not be observed there.
    if (::access(Path("kept").c_str(), W_OK) == 0) {
        GTEST_SKIP() << "the superuser writes read-only files";
    }
    CReplacingFileWriter writer;
    EXPECT_EQ(writer.Open(Path("kept")), FileRefusal::Failed);  // though the folder would allow a rename
    EXPECT_EQ(TestPrefix::ReadHostFile(Path("kept")), "old");
}

TEST_F(RegularFileTest, OnlyRegularFilesAreOpened) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    CRegularFileReader reader;
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would never return.
    EXPECT_EQ(reader.Open(Path("fifo")), FileRefusal::NotRegular);
    EXPECT_EQ(reader.Open("/dev/zero"), FileRefusal::NotRegular);
    EXPECT_EQ(reader.Open(m_prefix.DriveHost('D')), FileRefusal::NotRegular);
    // After a refusal the stream is in a failed state, so reads that ignore the result of Open get
    // nothing.
    EXPECT_FALSE(reader.good());
    CReplacingFileWriter writer;
    EXPECT_EQ(writer.Open(Path("fifo")), FileRefusal::NotRegular);
    EXPECT_EQ(writer.Open("/dev/null"), FileRefusal::NotRegular);
    EXPECT_EQ(writer.Open(Path("none/out")), FileRefusal::Missing);
    // None of the opens above succeeded, so there is nothing to put in place and Commit has to say
    // so.
    EXPECT_FALSE(writer.Commit());

    TestPrefix::WriteHostFile(Path("in"), "abc");
    // The same reader was refused three times before; a successful Open must clear the failed
    // state, or the extraction below would yield nothing.
    ASSERT_EQ(reader.Open(Path("in")), FileRefusal::None);
    EXPECT_EQ(reader.Size(), 3u);
    std::string text;
    reader >> text;
    EXPECT_EQ(text, "abc");
}

}  // namespace
