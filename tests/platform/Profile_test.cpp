/*
 * Checks reading and writing of INI files through the Windows profile calls and through
 * CProfileFile, which reads once and then answers many lookups. Most tests put exact bytes on the
 * host with Write, look keys up with Get, and after a platform write compare the host bytes again.
 * That way encoding, line endings and untouched lines are checked as well as values. Lookups have
 * no failure result of their own: a missing key, file or section yields the caller's default, and
 * only CProfileFile tells the reason through Refusal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/CodePage.h"
#include "platform/Profile.h"
#include "tests/support/TestPrefix.h"

using namespace platform;

namespace {
class ProfileFile : public ::testing::Test {
protected:
    TestPrefix prefix;
    const std::u16string path = u"D:\\settings.ini";
    void Write(const std::string& bytes) { TestPrefix::WriteHostFile(prefix.Host(path), bytes); }
    // The default is a word that no test file contains as a value, so getting it back means that
    // the key was not found.
    std::u16string Get(const std::u16string& section, const std::u16string& key, size_t size = 260) {
        return GetPrivateProfileString(section, key, u"dflt", size, path);
    }
};
}  // namespace

TEST_F(ProfileFile, ReadsWithWindowsRules) {
    Write(
        "; comment\r\n[Debug]\r\n  Log = 2  \r\nUpdateURL=\"http://a/b\"\r\nSingle='x'\r\nOdd=\"half\r\n"
        "Empty=\r\n[ other ]\nkey=v\n");
    struct Case {
        std::u16string section, key, value;
    } cases[] = {
        {u"Debug", u"Log", u"2"},
        {u"debug", u"LOG", u"2"},                 // names fold case
        {u"Debug", u"UpdateURL", u"http://a/b"},  // quotes stripped
        {u"Debug", u"Single", u"x"},
        {u"Debug", u"Odd", u"\"half"},  // unmatched quote stays
        {u"Debug", u"Empty", u""},
        {u"Other", u"key", u"v"},  // section name trimmed, LF endings
        {u"Debug", u"Missing", u"dflt"},
        {u"Nowhere", u"Log", u"dflt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Get(c.section, c.key), c.value);
    }
    EXPECT_EQ(GetPrivateProfileInt(u"Debug", u"Log", 7, path), 2);
    EXPECT_EQ(GetPrivateProfileInt(u"Debug", u"Missing", 7, path), 7);
    // The default is for a missing key only. This key exists but its text does not start with a
    // number, so the result is 0 and not 7.
    EXPECT_EQ(GetPrivateProfileInt(u"Debug", u"UpdateURL", 7, path), 0);
}

TEST_F(ProfileFile, ResultIsCutToTheBufferSize) {
    Write("[s]\nk=abcdefgh\n");
    // The size counts the terminating zero, as on Windows: 4 leaves room for three characters and
    // 1 for none.
    EXPECT_EQ(Get(u"s", u"k", 4), u"abc");
    EXPECT_EQ(Get(u"s", u"k", 1), u"");
    // The default is cut by the same rule, here to four characters.
    EXPECT_EQ(GetPrivateProfileString(u"s", u"none", u"defaultvalue  ", 5, path), u"defa");
}

TEST_F(ProfileFile, MissingEmptyAndGarbageFilesGiveDefaults) {
    EXPECT_EQ(Get(u"Debug", u"Log"), u"dflt");
    Write("");
    EXPECT_EQ(Get(u"Debug", u"Log"), u"dflt");
    std::string garbage;
    // Because 131 is odd, the formula runs through all 256 byte values before it repeats, and 4096
    // bytes hold that cycle 16 times. The garbage is the same in every run.
    for (int i = 0; i < 4096; ++i) {
        garbage.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    }
    Write(garbage);
    EXPECT_EQ(Get(u"Debug", u"Log"), u"dflt");
    EXPECT_EQ(GetPrivateProfileInt(u"Debug", u"Log", 1, path), 1);
}

TEST_F(ProfileFile, Utf16FilesAreReadAndWrittenAsUtf16) {
    std::u16string text = u"[Debug]\r\nName=游戏\r\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        // Little-endian order, low byte first: 游 is U+6E38 and is stored as 38 6E, matching the FF
        // FE mark.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    Write(bytes);
    EXPECT_EQ(Get(u"Debug", u"Name"), u"游戏");
    ASSERT_TRUE(WritePrivateProfileString(u"Debug", u"Other", u"值", path));
    std::string after = TestPrefix::ReadHostFile(prefix.Host(path));
    ASSERT_GE(after.size(), 2u);
    // Adding a key must keep the mark and the encoding, or the text already in the file would
    // become unreadable.
    EXPECT_EQ(after.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(Get(u"Debug", u"Other"), u"值");
    EXPECT_EQ(Get(u"Debug", u"Name"), u"游戏");
}

TEST_F(ProfileFile, WritesCreateFileAndSectionAndReplaceKeys) {
    ASSERT_TRUE(WritePrivateProfileString(u"Install", u"Path", u"D:\\Games", path));
    ASSERT_TRUE(WritePrivateProfileString(u"Install", u"Auto", u"1", path));
    ASSERT_TRUE(WritePrivateProfileString(u"Other", u"k", u"v", path));
    // Section and key are found although their case differs, and the line is replaced in place.
    // The key takes the new spelling PATH, while the heading keeps its old one, Install.
    ASSERT_TRUE(WritePrivateProfileString(u"install", u"PATH", u"E:\\x", path));
    EXPECT_EQ(TestPrefix::ReadHostFile(prefix.Host(path)),
              "[Install]\r\nPATH=E:\\x\r\nAuto=1\r\n[Other]\r\nk=v\r\n");
    EXPECT_FALSE(WritePrivateProfileString(u"s", u"k", u"v", u"Q:\\nodrive.ini"));
}

TEST_F(ProfileFile, AnsiFilesUseTheCodePage) {
    ASSERT_TRUE(SetAnsiCodePage("CP936"));
    Write("[s]\nk=\xD6\xD0\xCE\xC4\n");
    EXPECT_EQ(Get(u"s", u"k"), u"中文");
    // The same bytes are decoded again under the new code page, so the text no longer matches.
    // This also leaves UTF-8 in force for whatever runs next.
    ASSERT_TRUE(SetAnsiCodePage("UTF-8"));
    EXPECT_NE(Get(u"s", u"k"), u"中文");
}

TEST_F(ProfileFile, BigEndianUtf16FilesAreReadAndStayBigEndian) {
    std::string bytes = "\xFE\xFF";
    for (char16_t c : std::u16string(u"[Debug]\r\nName=游戏\r\n")) {
        // High byte first this time: U+6E38 is stored as 6E 38.
        bytes.push_back(static_cast<char>(c >> 8));
        bytes.push_back(static_cast<char>(c & 0xFF));
    }
    Write(bytes);
    EXPECT_EQ(Get(u"Debug", u"Name"), u"游戏");
    ASSERT_TRUE(WritePrivateProfileString(u"Debug", u"Other", u"值", path));
    const std::string after = TestPrefix::ReadHostFile(prefix.Host(path));
    EXPECT_EQ(after.substr(0, bytes.size()), bytes);  // the old lines, byte for byte
    EXPECT_EQ(Get(u"Debug", u"Other"), u"值");
    EXPECT_EQ(Get(u"Debug", u"Name"), u"游戏");
}

TEST_F(ProfileFile, OnlyRegularFilesAreReadAndNoneWaits) {
    const std::string host = prefix.Host(path);
    // Lambdas without captures convert to plain function pointers. The ASSERT inside one returns
    // only from the lambda, not from the test.
    const struct {
        const char* what;
        void (*make)(const std::string& host);
    } cases[] = {
        // A FIFO without a writer would hold a blocking open for ever.
        {"fifo", [](const std::string& h) { ASSERT_EQ(::mkfifo(h.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const std::string& h) { std::filesystem::create_symlink("/dev/zero", h); }},
        {"folder", [](const std::string& h) { std::filesystem::create_directory(h); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(host);
        EXPECT_EQ(Get(u"Debug", u"Log"), u"dflt");
        EXPECT_EQ(GetPrivateProfileInt(u"Debug", u"Log", 7, path), 7);
        EXPECT_EQ(CProfileFile::Read(path).Refusal(), FileRefusal::NotRegular);
        // Frees the name for the next row. After the last row nothing is left there, which the
        // check below the loop relies on.
        std::filesystem::remove(host);
    }
    EXPECT_EQ(CProfileFile::Read(path).Refusal(), FileRefusal::Missing);
}

TEST_F(ProfileFile, OneReadServesManyLookupsAndALimitRefusesMore) {
    const std::string text = "[Debug]\nLog=3\nName=x\n";
    Write(text);
    // The limit equals the file's 21 bytes, so it is inclusive; one more byte is refused below.
    const CProfileFile file = CProfileFile::Read(path, text.size());
    EXPECT_EQ(file.Refusal(), FileRefusal::None);
    Write("");  // the snapshot keeps what it read
    EXPECT_EQ(file.GetInt(u"debug", u"LOG", 0), 3);
    EXPECT_EQ(file.GetString(u"Debug", u"Name", u"d", 260), u"x");
    // Trailing spaces are trimmed from a default as well.
    EXPECT_EQ(file.GetString(u"Debug", u"None", u"d  ", 260), u"d");

    Write(text + ";");
    const CProfileFile larger = CProfileFile::Read(path, text.size());
    EXPECT_EQ(larger.Refusal(), FileRefusal::TooLarge);
    // A refused file still answers lookups, as if it were empty, so a caller that needs to know
    // the difference has to ask Refusal.
    EXPECT_EQ(larger.GetInt(u"Debug", u"Log", 9), 9);
}
