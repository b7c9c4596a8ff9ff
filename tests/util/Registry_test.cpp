/*
 * Checks a registry-like store of string and number values from two sides: through the platform
 * calls and the Run value helpers, and through the text file that holds the values. Some tests
 * write through the calls and read back; others plant a hand-written file first, or search the
 * file for exact text afterwards. This relies on a change being in the file once the call returns,
 * and on the next read seeing a file written by hand. The last test has threads and child
 * processes write to one key at the same time.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "platform/Errors.h"
#include "platform/PathSpace.h"
#include "platform/Process.h"
#include "tests/support/TestPrefix.h"

namespace {

// GoogleTest builds a new fixture object for each test, so m_prefix is set up before the body runs
// and torn down after it, and no two tests share one.
class RegistryTest : public testing::Test {
protected:
    std::string StoreFile() const { return m_prefix.Root() + "/prefix/user.reg"; }
    TestPrefix m_prefix;
};

TEST_F(RegistryTest, RunValueRoundTrip) {
    // The stored text is a whole command line and program is the path expected back: outer blanks,
    // quotes and the argument go, so the second case comes back as D:\L.exe.
    const struct {
        std::u16string stored;
        std::u16string program;
    } cases[] = {
        {u"\"C:\\Program Files\\Tervola\\launcher.exe\" --auto", u"C:\\Program Files\\Tervola\\launcher.exe"},
        {u"  \"D:\\L.exe\" --auto  ", u"D:\\L.exe"},
        {u"D:\\L.exe --auto", u"D:\\L.exe"},
        {u"D:\\L.exe", u"D:\\L.exe"},
        // A quoted path with spaces and no argument is cut inside the path.
        {u"\"C:\\Program Files\\L.exe\"", u"C:\\Program"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetRunValue(u"Tervolanet-Launcher", c.stored));
        EXPECT_EQ(GetRunValue(u"Tervolanet-Launcher"), c.program) << ToUtf8(c.stored);
        EXPECT_EQ(GetRunValue(u"TERVOLANET-launcher"), c.program);  // names ignore case
    }
    // A name that was never set reads as empty text, just like a value stored empty, so the result
    // alone cannot tell the two apart.
    EXPECT_EQ(GetRunValue(u"Solvane.exe"), u"");

    // A value longer than 256 characters is read as its first 256.
    ASSERT_TRUE(SetRunValue(u"Long", u"\"" + std::u16string(300, u'x') + u"\" --auto"));
    // The stored text opens with a quote, so its first 256 characters are that quote and 255 of
    // the 300 x. The closing quote and --auto are cut off, and the opening quote is still
    // stripped.
    EXPECT_EQ(GetRunValue(u"Long"), std::u16string(255, u'x'));
}

TEST_F(RegistryTest, ValuesTypesAndKeys) {
    const std::u16string key = u"Software\\TervolaLauncher";
    std::u16string text;
    uint32_t number = 0;
    // A failed lookup sets the last error and must not create the key, which the RegKeyExists
    // check below confirms.
    EXPECT_FALSE(platform::RegGetStringValue(key, u"InstPath", &text));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(platform::RegKeyExists(key));

    ASSERT_TRUE(platform::RegSetStringValue(key, u"InstPath", u"D:\\Games\\Tervola"));
    // Same key as above in other letter case and with outer backslashes; the reads through key
    // find the number only if both spellings lead to one key.
    ASSERT_TRUE(platform::RegSetDwordValue(u"\\software\\tervolalauncher\\", u"Count", 42));
    EXPECT_TRUE(platform::RegKeyExists(u"SOFTWARE\\TervolaLauncher"));
    ASSERT_TRUE(platform::RegGetStringValue(key, u"instpath", &text));
    EXPECT_EQ(text, u"D:\\Games\\Tervola");
    ASSERT_TRUE(platform::RegGetDwordValue(key, u"COUNT", &number));
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(platform::RegGetValueType(key, u"Count"), platform::REG_DWORD);
    EXPECT_FALSE(platform::RegGetStringValue(key, u"Count", &text));  // not a string
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_UNSUPPORTED_TYPE);

    ASSERT_TRUE(platform::RegSetStringValue(key, u"INSTPATH", u"E:\\Other"));  // replaces, keeps the name
    ASSERT_TRUE(platform::RegGetStringValue(key, u"InstPath", &text));
    EXPECT_EQ(text, u"E:\\Other");
    // In the file each backslash is doubled, and the name keeps the spelling of the first write
    // although the second one used INSTPATH.
    EXPECT_NE(TestPrefix::ReadHostFile(StoreFile()).find("\"InstPath\"=\"E:\\\\Other\""), std::string::npos);

    EXPECT_TRUE(platform::RegDeleteValue(key, u"instpath"));
    // The first delete removed the value, so a repeat reports failure.
    EXPECT_FALSE(platform::RegDeleteValue(key, u"instpath"));
    EXPECT_FALSE(platform::RegGetStringValue(key, u"InstPath", &text));
    // A path made of backslashes alone names no key, so the write is refused.
    EXPECT_FALSE(platform::RegSetStringValue(u"\\\\", u"x", u"y"));
}

TEST_F(RegistryTest, AnyTextSurvivesTheStore) {
    // The values cover what could clash with the file's own syntax: quotes, brackets, line ends, a
    // NUL and text that looks like a number entry. The NUL case passes its length of 8 because the
    // text would otherwise end after "nul".
    const std::u16string values[] = {u"quote \" backslash \\ bracket ] [",
                                     u"line\nbreak\r\ttab",
                                     u"中文 ñ 😀",
                                     std::u16string(u"nul\0byte", 8),
                                     std::u16string(1, char16_t(0xD800)) + u"lone surrogate",
                                     u"\x01\x7f",
                                     u"dword:00000001",
                                     u""};
    for (size_t i = 0; i < std::size(values); ++i) {
        // The index keeps the names distinct, and gives the last one, built from an empty value,
        // the name #7.
        const std::u16string name = values[i] + FormatW(u"#%d", static_cast<int>(i));  // names too
        ASSERT_TRUE(platform::RegSetStringValue(u"Software\\Odd ] \"Key\"", name, values[i]));
    }
    // Reading starts after the last write, so an entry damaged by a later write to the same file
    // is caught too.
    for (size_t i = 0; i < std::size(values); ++i) {
        const std::u16string name = values[i] + FormatW(u"#%d", static_cast<int>(i));
        std::u16string text;
        ASSERT_TRUE(platform::RegGetStringValue(u"Software\\Odd ] \"Key\"", name, &text)) << i;
        EXPECT_EQ(text, values[i]) << i;
    }
}

TEST_F(RegistryTest, LinesItCannotReadAreKept) {
    const std::string foreign =
        "; written by hand\n"
        "[Software\\\\Keep]\n"
        "\"Good\"=\"1\"\n"
        "\"Broken=\"no end\n"
        "\"Hex\"=hex:00,01\n"
        "\xff\xfe garbage \x01\n"
        "[unterminated\n";
    TestPrefix::WriteHostFile(StoreFile(), foreign);
    std::u16string text;
    ASSERT_TRUE(platform::RegGetStringValue(u"Software\\Keep", u"Good", &text));
    EXPECT_EQ(text, u"1");
    // Adding a value changes the file, and the lines that could not be read must come through that
    // unchanged. The checks below look for each line's presence, not its position.
    ASSERT_TRUE(platform::RegSetStringValue(u"Software\\Keep", u"New", u"2"));
    const std::string after = TestPrefix::ReadHostFile(StoreFile());
    for (const char* line : {"; written by hand\n", "\"Broken=\"no end\n", "\"Hex\"=hex:00,01\n",
                             "\xff\xfe garbage \x01\n", "[unterminated\n", "\"New\"=\"2\"\n"}) {
        EXPECT_NE(after.find(line), std::string::npos) << line;
    }
}

TEST_F(RegistryTest, LinesAfterAnUnreadableHeaderBelongToNoKey) {
    // The header lacks its closing bracket. If it were simply skipped, V and W would fall to key A
    // above it: V would read "wrong" and W would exist there.
    const std::string unreadable =
        "[Software\\\\B\n"
        "\"V\"=\"wrong\"\n"
        "\"W\"=dword:00000001\n";
    TestPrefix::WriteHostFile(
        StoreFile(), "[Software\\\\A]\n\"V\"=\"a\"\n" + unreadable + "[Software\\\\C]\n\"V\"=\"c\"\n");
    for (int pass = 0; pass < 2; ++pass) {  // as read by hand, and after a write kept it
        std::u16string text;
        ASSERT_TRUE(platform::RegGetStringValue(u"Software\\A", u"V", &text)) << pass;
        EXPECT_EQ(text, u"a");
        uint32_t number = 0;
        EXPECT_FALSE(platform::RegGetDwordValue(u"Software\\A", u"W", &number)) << pass;
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(platform::RegKeyExists(u"Software\\B")) << pass;
        ASSERT_TRUE(platform::RegGetStringValue(u"Software\\C", u"V", &text)) << pass;
        EXPECT_EQ(text, u"c");
        ASSERT_TRUE(platform::RegSetStringValue(u"Software\\A", u"X", u"x"));
        // X must go at the end of A's own lines, before the blank line and the unreadable block.
        // Placed after that block, it would belong to no key on the next read.
        EXPECT_NE(TestPrefix::ReadHostFile(StoreFile()).find("\"X\"=\"x\"\n\n" + unreadable),
                  std::string::npos)
            << TestPrefix::ReadHostFile(StoreFile());
    }
    // Deleting a value of the key before leaves the unreadable lines alone.
    EXPECT_FALSE(platform::RegDeleteValue(u"Software\\A", u"W"));
    EXPECT_NE(TestPrefix::ReadHostFile(StoreFile()).find(unreadable), std::string::npos);
}

// Three threads and three child processes write 20 values each, 120 in all, under distinct names.
// A writer that saved an outdated copy of the key would drop values of the others, and the reads
// at the end would miss them.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    constexpr int kThreads = 3;
    constexpr int kProcesses = 3;
    constexpr int kEach = 20;
    const std::u16string key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // Sized in advance, so the pointers to its elements handed to CreateProcess stay valid.
    std::vector<platform::ProcessInformation> children(kProcesses);
    for (int p = 0; p < kProcesses; ++p) {
        ASSERT_TRUE(platform::CreateProcess(platform::FromHostPath(VK_CHILD_HELPER),
                                            FormatW(u"helper reg \"%s\" proc%d_ %d", key, p, kEach),
                                            &children[p]));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_TRUE(
                    platform::RegSetStringValue(key, FormatW(u"thread%d_%d", t, i), FormatW(u"%d", i)));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // The children must have finished before the reads below, or values still to be written would
    // count as lost. Each child comes with two handles to close.
    for (auto& c : children) {
        EXPECT_EQ(platform::WaitForProcess(c.process, 30000), platform::WAIT_OBJECT_0);
        platform::CloseProcessHandle(c.process);
        platform::CloseProcessHandle(c.thread);
    }
    for (int i = 0; i < kEach; ++i) {
        std::u16string text;
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_TRUE(platform::RegGetStringValue(key, FormatW(u"thread%d_%d", t, i), &text));
            EXPECT_EQ(text, FormatW(u"%d", i));
        }
        for (int p = 0; p < kProcesses; ++p) {
            EXPECT_TRUE(platform::RegGetStringValue(key, FormatW(u"proc%d_%d", p, i), &text))
                << p << " " << i;
            EXPECT_EQ(text, FormatW(u"%d", i));
        }
    }
}

}  // namespace
