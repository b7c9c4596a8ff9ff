// The install description: the scratch file as UTF-16 with its mark, every key
// with its default read from the fetched bytes, and the checks that refuse a
// description before anything is downloaded.
#include "Updater/InstallDescription.h"

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "tests/support/TestPrefix.h"

namespace {

// The tests take one description text along two paths: WriteScratchFile turns it into a UTF-16
// file, and ParseInstallDescription reads the same bytes into fields that CheckInstallDescription
// then judges. Read() does both for a body, and since the parser gets the body and not the file,
// the file's bytes are compared separately through m_prefix. The table at the end sends bad bodies
// through the same Read() and expects one refusal code for each.
class InstallDescriptionTest : public testing::Test {
protected:
    // A failed write is only recorded, so parsing still runs and its own expectations are reported
    // too. The address given to the parser is the fallback that comes back as bigDataUrl when the
    // body has no such key.
    InstallDescription Read(const std::string& body) {
        UpdaterResult written = WriteScratchFile(m_path, body);
        EXPECT_EQ(written.type, 0);
        return ParseInstallDescription(body, u"https://collect.example");
    }
    TestPrefix m_prefix;
    std::u16string m_path = u"D:\\vkinstall_1.ini";
};

TEST_F(InstallDescriptionTest, TheScratchFileIsUtf16WithItsMarkAndReadsEveryKey) {
    InstallDescription d = Read(
        "[Install]\nUrl=http://a.example/p.exe\nmurl=m\nSize=1234\nMd5=0123456789abcdef0123456789ABCDEF\n"
        "Version=2.2.0\nThirdCDNHost=cdn.example\nThirdCDNMinSpeed=500\nBigDataUrl=http://big\n"
        "NewBigDataUrl=http://new\n[Other]\nUrl=http://wrong\n名=值\n");
    const std::string bytes = TestPrefix::ReadHostFile(m_prefix.Host(m_path));
    ASSERT_GE(bytes.size(), 4u);
    // FF FE is the little-endian mark, and "[" follows as 5B 00. The length 4 must be given, as
    // the literal holds a zero byte.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE[\0", 4));
    // The later Url under [Other] must not win, which shows that keys are taken from [Install].
    EXPECT_EQ(d.url, u"http://a.example/p.exe");
    EXPECT_EQ(d.murl, u"m");
    EXPECT_EQ(d.size, 1234u);
    EXPECT_EQ(d.md5, u"0123456789abcdef0123456789ABCDEF");
    EXPECT_EQ(d.version, u"2.2.0");
    EXPECT_EQ(d.cdnHost, u"cdn.example");
    EXPECT_EQ(d.cdnMinSpeed, 500u);
    EXPECT_EQ(d.bigDataUrl, u"http://big");
    EXPECT_EQ(d.newBigDataUrl, u"http://new");
    EXPECT_EQ(CheckInstallDescription(d), 0);
}

TEST_F(InstallDescriptionTest, MissingKeysReadAsTheirDefaultsAndSslUrlReplacesUrl) {
    InstallDescription d = Read("[Install]\nUrl=http://plain/p\nSSLUrl=https://secure/p\nSize=10\n");
    EXPECT_EQ(d.url, u"https://secure/p");
    EXPECT_EQ(d.md5, u"");
    EXPECT_EQ(d.version, u"");
    EXPECT_EQ(d.cdnMinSpeed, 0u);
    EXPECT_EQ(d.bigDataUrl, u"https://collect.example");
    EXPECT_EQ(d.newBigDataUrl, u"");
    EXPECT_EQ(CheckInstallDescription(d), 0) << "an empty Md5 is allowed (the size is checked instead)";
}

TEST_F(InstallDescriptionTest, AUtf8ByteOrderMarkBeforeTheSectionIsSkipped) {
    InstallDescription d = Read("\xEF\xBB\xBF[Install]\r\nUrl=http://a.example/p.exe\r\nSize=10\r\n");
    EXPECT_EQ(d.url, u"http://a.example/p.exe");
    EXPECT_EQ(d.size, 10u);
    EXPECT_EQ(CheckInstallDescription(d), 0);
    // The UTF-8 mark EF BB BF is not carried into the file as a character: right after FF FE comes
    // "[".
    EXPECT_EQ(TestPrefix::ReadHostFile(m_prefix.Host(m_path)).substr(0, 4), std::string("\xFF\xFE[\0", 4));
}

TEST_F(InstallDescriptionTest, AScratchFileThatCannotBeWrittenGivesTypeOneAndTheFileError) {
    UpdaterResult r = WriteScratchFile(u"D:\\no such folder\\vkinstall_1.ini", "[Install]\n");
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.code, static_cast<int32_t>(platform::ERROR_PATH_NOT_FOUND));
}

TEST(ScratchPath, UsesTheLowThirtyTwoBitsOfTheTimeAsASignedNumber) {
    EXPECT_EQ(ScratchPath(u"D:\\G", 1700000000), u"D:\\G\\vkinstall_1700000000.ini");
    // 0x180000000 has the low 32 bits 0x80000000, which as a signed number is -2147483648;
    // 1700000000 lies below 2147483648 and stays as it is.
    EXPECT_EQ(ScratchPath(u"D:\\G", 0x1'8000'0000LL), u"D:\\G\\vkinstall_-2147483648.ini");
}

// The name becomes part of the test's name, so it must be unique in the table and hold no spaces
// or punctuation.
struct BadRow {
    const char* name;
    std::string body;
    int32_t code;
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing row instead of
// the row's raw bytes.
void PrintTo(const BadRow& row, std::ostream* out) {
    *out << row.name << " (expected code " << row.code << ")";
}

class BadDescription : public InstallDescriptionTest, public testing::WithParamInterface<BadRow> {};

TEST_P(BadDescription, IsRefusedWithItsOwnCode) {
    EXPECT_EQ(CheckInstallDescription(Read(GetParam().body)), GetParam().code);
}

// Leaves out Size, so that in the rows built on it the size is the one thing wrong. The closing
// newline lets a row's own Size start a new line.
constexpr const char* kGood = "Url=http://a/p\nMd5=0123456789abcdef0123456789abcdef\n";

// Md5NotHex has the right length of 32 and fails by its last letter, g, while ShortMd5 fails by
// length. 99999999999999999999 is above 18446744073709551615, the largest unsigned 64-bit number.
INSTANTIATE_TEST_SUITE_P(
    Table, BadDescription,
    testing::Values(
        BadRow{"Empty", "", kDescriptionNoPackage},
        BadRow{"NotIni", "<html><body>502 Bad Gateway</body></html>", kDescriptionNoPackage},
        BadRow{"NoInstallSection", "[Setup]\nUrl=http://a/p\nSize=5\n", kDescriptionNoPackage},
        BadRow{"CutOffBeforeSize", std::string("[Install]\n") + kGood + "Si", kDescriptionBadSize},
        BadRow{"SizeZero", std::string("[Install]\n") + kGood + "Size=0\n", kDescriptionBadSize},
        BadRow{"SizeNotANumber", std::string("[Install]\n") + kGood + "Size=12kb\n", kDescriptionBadSize},
        BadRow{"SizeNegative", std::string("[Install]\n") + kGood + "Size=-5\n", kDescriptionBadSize},
        BadRow{"SizeOverflow", std::string("[Install]\n") + kGood + "Size=99999999999999999999\n",
               kDescriptionBadSize},
        BadRow{"FileUrl", "[Install]\nUrl=file:///etc/passwd\nSize=5\n", kDescriptionBadUrl},
        BadRow{"NoHost", "[Install]\nUrl=http:///p\nSize=5\n", kDescriptionBadUrl},
        BadRow{"ShortMd5", "[Install]\nUrl=http://a/p\nSize=5\nMd5=0123abc\n", kDescriptionBadMd5},
        BadRow{"Md5NotHex", "[Install]\nUrl=http://a/p\nSize=5\nMd5=0123456789abcdef0123456789abcdeg\n",
               kDescriptionBadMd5}),
    [](const testing::TestParamInfo<BadRow>& row) { return std::string(row.param.name); });

}  // namespace
