/*
 * Checks the logger from the text of a line to the bytes on disk. CaptureLogger tests the shared
 * line format without a file; the FileLogger tests open a log under a temporary prefix, write,
 * close it and decipher the records with ReadRecords. The remaining tests cover the cipher, the
 * trace on standard error with its escaping, and the log's file name. FileLogger is a single
 * shared instance, and the trace switch and log path are fixed once per process, so the order of
 * calls and the process a test runs in matter.
 */
#include "commonlib/logger/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/File.h"
#include "platform/PathSpace.h"
#include "platform/System.h"
#include "tests/logger/LogRecords.h"
#include "tests/support/Environment.h"
#include "tests/support/TestPrefix.h"

namespace {

// A logger that keeps its lines, to look at the shared line format.
class CaptureLogger : public BaseLogger {
public:
    std::vector<std::u16string> lines;

protected:
    void Output(const std::u16string& line) override { lines.push_back(line); }
    // Tied to the options alone, so SetOptions(nullptr) switches this logger off.
    bool IsEnabled() const override { return HasOptions(); }
};

std::unique_ptr<LogOptions> Options(uint32_t flags, bool newline) {
    auto options = std::make_unique<LogOptions>();
    options->flags = flags;
    options->appendNewline = newline;
    return options;
}

// Takes the ids of the calling thread, so the pattern must be built on the thread that logs.
std::string Ids() {
    return "\\[pid:" + std::to_string(platform::GetCurrentProcessId()) +
           "\\]\\[tid:" + std::to_string(platform::GetCurrentThreadId()) + "\\]";
}
// Covers the date, the time and the tick together, as one flag turns them on.
const std::string kTime = "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\\[tick:\\d+\\]";

TEST(LineFormat, TagsInOrder) {
    // Flag 2 brings the time and tick tags, 4 with 8 the pid and tid tags, and 1 with 16 adds
    // nothing to these lines. The level tag depends on the level alone (0, 1 and 2 have one), and
    // the source tag on the use of LogAt.
    const struct {
        int level;
        uint32_t flags;
        bool newline;
        bool at;
        std::string pattern;
    } cases[] = {
        {0, 0xFFFFFFFF, true, false, "\\[INFO\\]" + kTime + Ids() + "msg 5 x\r\n"},
        {1, 0xFFFFFFFF, true, true, "\\[WARN\\]" + kTime + Ids() + "\\[util\\\\FileUtils:220\\]msg 5 x\r\n"},
        {2, 0xFFFFFFFF, false, true, "\\[ERRO\\]" + kTime + Ids() + "\\[util\\\\FileUtils:220\\]msg 5 x"},
        {3, 0xFFFFFFFF, true, false, kTime + Ids() + "msg 5 x\r\n"},  // no tag for other levels
        {-1, 0, true, false, "msg 5 x\r\n"},
        {0, 2, false, false, "\\[INFO\\]" + kTime + "msg 5 x"},
        {0, 4 | 8, false, true, "\\[INFO\\]" + Ids() + "\\[util\\\\FileUtils:220\\]msg 5 x"},
        {0, 1 | 16, false, false, "\\[INFO\\]msg 5 x"},
    };
    for (const auto& c : cases) {
        // A fresh logger for each case, so that exactly one line is expected.
        CaptureLogger logger;
        logger.SetOptions(Options(c.flags, c.newline));
        if (c.at) {
            // The two branches also pass %s differently, as a plain pointer here and as a
            // std::u16string below; both must give "x".
            logger.LogAt(c.level, 220, u"util\\FileUtils", u"msg %d %s", 5, u"x");
        } else {
            logger.Log(c.level, u"msg %d %s", 5, std::u16string(u"x"));
        }
        ASSERT_EQ(logger.lines.size(), 1u);
        EXPECT_TRUE(std::regex_match(ToUtf8(logger.lines[0]), std::regex(c.pattern)))
            << ToUtf8(logger.lines[0]) << "\n  vs " << c.pattern;
    }
}

TEST(LineFormat, InfoAndErrorWriteTheirTextLiterally) {
    // No options are set here: the default ones already write every tag and the line end.
    CaptureLogger logger;
    logger.Info(u"100%s done %d");
    logger.Error(u"");
    ASSERT_EQ(logger.lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(ToUtf8(logger.lines[0]),
                                 std::regex("\\[INFO\\]" + kTime + Ids() + "100%s done %d\r\n")));
    // An empty message still carries every tag and the line end.
    EXPECT_TRUE(std::regex_match(ToUtf8(logger.lines[1]), std::regex("\\[ERRO\\]" + kTime + Ids() + "\r\n")));
}

TEST(LineFormat, SourceTagIsCutAndMessageIsNot) {
    CaptureLogger logger;
    const std::u16string longSource(3000, u's');
    const std::u16string longMessage(10000, u'm');
    logger.SetOptions(Options(0, false));
    logger.LogAt(0, 7, longSource, u"%s", longMessage);
    ASSERT_EQ(logger.lines.size(), 1u);
    // The tag is limited to 2047 characters: the opening bracket and 2046 of the 3000 s. The line
    // number and closing bracket fall away, yet the message follows in full.
    const std::u16string expectTag = (u"[" + longSource).substr(0, 2047);
    EXPECT_EQ(logger.lines[0], u"[INFO]" + expectTag + longMessage);
}

TEST(LineFormat, NoOptionsMeansDisabled) {
    CaptureLogger logger;
    logger.SetOptions(nullptr);
    logger.Log(0, u"a");
    logger.Info(u"b");
    EXPECT_TRUE(logger.lines.empty());
    // New options bring the logger back; "a" and "b" were dropped, not kept for later, so "c" is
    // the single line.
    logger.SetOptions(std::make_unique<LogOptions>());
    logger.Info(u"c");
    EXPECT_EQ(logger.lines.size(), 1u);
}

TEST(RecordCipher, EightCycleTeaKnownAnswers) {
    // Expected blocks from an independent implementation of the reduced TEA.
    uint32_t key[4];
    TeaKeyFromText(kDefaultLogKey, key);
    // Each text is exactly 8 bytes, one cipher block, so no plain tail is involved.
    const struct {
        std::string plain;
        std::string cipherHex;
    } cases[] = {
        {"12345678", "bd925bbeaf51b4d9"},
        {std::string(8, '\0'), "d68b9f498436ed46"},
        {"[ERRO][2", "1a8bc266e8ae4f91"},
    };
    for (const auto& c : cases) {
        // The cipher works in place, so a copy is enciphered and c.plain stays for the comparison.
        std::string block = c.plain;
        TeaEncipherRecord(reinterpret_cast<unsigned char*>(block.data()), block.size(), key);
        EXPECT_EQ(ToHexLower(block.data(), block.size()), c.cipherHex);
        TeaDecipherRecord(reinterpret_cast<unsigned char*>(block.data()), block.size(), key);
        EXPECT_EQ(block, c.plain);
    }
}

class FileLoggerTest : public testing::Test {
protected:
    void SetUp() override {
        m_logger = FileLogger::Instance();
        m_logger->SetOptions(std::make_unique<LogOptions>());
        m_logger->SetKey(kDefaultLogKey);
    }
    // Tests narrow the options of the shared instance, so the defaults are put back for whichever
    // test comes next.
    void TearDown() override {
        m_logger->Close();
        m_logger->SetOptions(std::make_unique<LogOptions>());
    }
    // Deciphers with the default key, the one SetUp installs.
    std::vector<RawRecord> Records(const std::u16string& path) {
        return ReadRecords(TestPrefix::ReadHostFile(m_prefix.Host(path)));
    }
    TestPrefix m_prefix;
    FileLogger* m_logger = nullptr;
};

TEST_F(FileLoggerTest, RecordLayoutEnciphersWholeBlocksOnly) {
    ASSERT_TRUE(m_logger->Open(u"C:\\layout.elog"));
    // Without flags, line end or a level tag (level 3 has none), a record holds the bare message
    // and its bytes can be foretold.
    m_logger->SetOptions(Options(0, false));
    m_logger->Log(3, u"%s", u"1234567");        // 7 bytes: all plain
    m_logger->Log(3, u"%s", u"12345678abcde");  // 13 bytes: one block, 5 plain
    m_logger->Log(3, u"");                      // empty record
    m_logger->Log(3, u"%s", u"中文");           // 6 UTF-8 bytes
    m_logger->Close();

    const std::string file = TestPrefix::ReadHostFile(m_prefix.Host(u"C:\\layout.elog"));
    // The 13-byte record (0x0d) shows the rule: its first 8 bytes are one enciphered block and the
    // other 5 stay plain. The length 4 is passed with each count because a string literal would
    // otherwise end at its first zero byte.
    const std::string expect = std::string("\x07\0\0\0", 4) + "1234567" + std::string("\x0d\0\0\0", 4) +
                               "\xbd\x92\x5b\xbe\xaf\x51\xb4\xd9" + "abcde" + std::string(4, '\0') +
                               std::string("\x06\0\0\0", 4) + "\xe4\xb8\xad\xe6\x96\x87";
    EXPECT_EQ(ToHexLower(file.data(), file.size()), ToHexLower(expect.data(), expect.size()));
}

TEST_F(FileLoggerTest, LinesReadBackAndLogBeforeOpenWritesNothing) {
    m_logger->Log(0, u"before open");  // nowhere: the logger is disabled
    ASSERT_TRUE(m_logger->Open(u"C:\\run.elog"));
    // LogEvent is a free function; its line landing in this file shows that it goes to the shared
    // instance.
    LogEvent(LOG_ERRO, 220, u"util\\FileUtils", u"CreateDirByVk:%s GetLastError %u", u"D:\\Games\\", 5u);
    m_logger->Info(u"second %s");
    m_logger->Close();
    m_logger->Log(0, u"after close");

    auto records = Records(u"C:\\run.elog");
    // The lines logged before Open and after Close must leave no record, not even an empty one.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(std::regex_match(records[0].plain,
                                 std::regex("\\[ERRO\\]" + kTime + Ids() +
                                            "\\[util\\\\FileUtils:220\\]CreateDirByVk:D:\\\\Games\\\\ "
                                            "GetLastError 5\r\n")))
        << records[0].plain;
    // The first block is enciphered, so the stored bytes must differ from the text.
    EXPECT_NE(records[0].stored.substr(0, 8), records[0].plain.substr(0, 8));
    EXPECT_TRUE(records[1].plain.ends_with("]second %s\r\n"));
}

TEST_F(FileLoggerTest, OpenTruncatesAndFailedOpenDisables) {
    ASSERT_TRUE(m_logger->Open(u"C:\\same.elog"));
    m_logger->Info(u"first run, a long line of text");
    // Opened again without a Close: the logger has to let go of the first file itself. The second
    // text is shorter, so leftovers of the first run would show up as further records.
    ASSERT_TRUE(m_logger->Open(u"C:\\same.elog"));  // a second run in the same second
    m_logger->Info(u"second");
    m_logger->Close();
    auto records = Records(u"C:\\same.elog");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].plain.ends_with("second\r\n"));

    // The prefix has no drive Q. The failed Open also ends the earlier state, so the next line has
    // nowhere to go.
    EXPECT_FALSE(m_logger->Open(u"Q:\\nodrive\\x.elog"));
    m_logger->Info(u"lost");  // no crash, nothing written
    // Open does not create missing folders; that is up to the caller.
    EXPECT_FALSE(m_logger->Open(u"C:\\missing\\folder\\x.elog"));
}

// The trace switch is read once per process, so each case runs in a child started
// afresh with VK_TRACE set, and reads back its standard error (a pipe, not a terminal).
TEST(TraceLogger, ReceivesLinesWithoutAFileOnlyWhenVkTraceIsSet) {
    // This style runs the test program again for each child instead of just forking, which gives
    // the child a process where the switch has not been read yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto logOneLine = [] {
        FileLogger::Instance()->SetOptions(std::make_unique<LogOptions>());  // no run-log file is open
        LogEvent(LOG_WARN, 1, u"util\\X", u"trace %d", 42);
        // Ends the child with the code that EXPECT_EXIT looks for.
        std::exit(0);
    };
    // The line may come after other output, hence the search and the optional line feed in front.
    // The ids are those of the child, unknown here, and the trace line carries no [util\X:1] tag.
    const std::regex line("(^|\n)\\[WARN\\]" + kTime + "\\[pid:\\d+\\]\\[tid:\\d+\\]trace 42\r\n");
    const auto hasLine = [&](const std::string& err) { return std::regex_search(err, line); };

    // Set in the parent, because the child inherits its environment.
    SetEnvironmentVariableForTest("VK_TRACE", "1");
    EXPECT_EXIT(logOneLine(), testing::ExitedWithCode(0), testing::Truly(hasLine));
    // A value of "0" counts as off, just like no value.
    SetEnvironmentVariableForTest("VK_TRACE", "0");
    EXPECT_EXIT(logOneLine(), testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("trace 42")));
    UnsetEnvironmentVariableForTest("VK_TRACE");
}

TEST_F(FileLoggerTest, ThreadsNeverInterleaveWithinARecord) {
    ASSERT_TRUE(m_logger->Open(u"C:\\threads.elog"));
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // The tail grows from 0 to 36 characters and starts over, so record lengths keep
                // changing and mixed-up writes would break the counts or the pattern below.
                FileLogger::Instance()->LogAt(LOG_INFO, i, u"t", u"thread %d line %d %s", t, i,
                                              std::u16string(static_cast<size_t>(i % 37), u'x'));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    m_logger->Close();
    auto records = Records(u"C:\\threads.elog");
    // 4 threads with 200 lines make 800 records. ReadRecords stops at a count that runs past the
    // file, so a damaged count would show here.
    ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kLines));
    // Holds the line number expected next from each thread. Threads may mix between records, but
    // each one's own lines must come in order.
    std::vector<int> next(kThreads, 0);
    // One digit is enough for the thread number while kThreads stays at 10 or below.
    const std::regex shape(".*\\[t:(\\d+)\\]thread (\\d) line (\\d+) x*\r\n");
    for (const auto& r : records) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.plain, m, shape)) << r.plain;
        const int t = std::stoi(m[2]);
        EXPECT_EQ(std::stoi(m[3]), next[t]++);  // each thread's lines in its order
        EXPECT_EQ(std::stoi(m[1]), std::stoi(m[3]));
    }
}

TEST_F(FileLoggerTest, FailedDirectoryCreationIsLogged) {
    ASSERT_TRUE(m_logger->Open(u"C:\\dirs.elog"));
    // The failing function logs the event itself. Error 3 is "path not found", and the logged path
    // has gained a trailing backslash.
    EXPECT_FALSE(CreateDirByVk(u"Q:\\Games\\x"));
    m_logger->Close();
    auto records = Records(u"C:\\dirs.elog");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].plain.starts_with("[ERRO]"));
    EXPECT_TRUE(
        records[0].plain.ends_with("[util\\FileUtils:220]CreateDirByVk:Q:\\Games\\x\\ GetLastError 3\r\n"))
        << records[0].plain;
}

TEST(TraceEscaping, ControlCharactersBecomeHexAndTheLineEndStays) {
    // Tab and a closing \r\n stay, as does 0xA0, just past the control range. A \r\n inside the
    // text is escaped, so that one message cannot pass for two lines, and so is a lone \r at the
    // end. The length 19 keeps the text going past its embedded zero character.
    const struct {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"plain\ttab 中文\r\n", u"plain\ttab 中文\r\n"},
        {u"\x1b]0;title\x07\x1b[2J\r\n", u"\\x1B]0;title\\x07\\x1B[2J\r\n"},
        {u"a\r\nforged line\r\n", u"a\\x0D\\x0Aforged line\r\n"},
        {std::u16string(u"nul\0del\x7f csi\x9b end\x9f\xa0", 19), u"nul\\x00del\\x7F csi\\x9B end\\x9F\xa0"},
        {u"\r", u"\\x0D"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToUtf8(EscapeControlCharacters(c.in)), ToUtf8(c.out));
    }
}

TEST_F(FileLoggerTest, TheTraceEscapesControlCharactersAndTheRunLogKeepsThem) {
    SetEnvironmentVariableForTest("VK_TRACE", "1");  // read once per process; this test runs in its own
    ASSERT_TRUE(m_logger->Open(u"C:\\raw.elog"));
    // Capturing must start before the event is logged, as the trace is written during that call.
    testing::internal::CaptureStderr();
    LogEvent(LOG_WARN, 1, u"util\\X", u"value %s", u"\x1b[31mred\x07");
    const std::string err = testing::internal::GetCapturedStderr();
    m_logger->Close();
    UnsetEnvironmentVariableForTest("VK_TRACE");
    auto records = Records(u"C:\\raw.elog");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].plain.ends_with("value \x1b[31mred\x07\r\n")) << records[0].plain;
    // An earlier test in the same process may have fixed the switch as off. The run-log checks
    // come first, so they count even when the rest is skipped.
    if (!platform::DebugOutputEnabled()) {
        GTEST_SKIP() << "trace output was switched off before this test ran";
    }
    EXPECT_TRUE(err.ends_with("value \\x1B[31mred\\x07\r\n")) << err;
}

TEST(LogFilePathTest, NameFromFolderAndStartTime) {
    // Single-digit values show the padding: month 3 and day 9 give 0309, and second 0 gives 00.
    platform::SystemTime t;
    t.year = 2017;
    t.month = 3;
    t.day = 9;
    t.hour = 10;
    t.minute = 15;
    t.second = 0;
    EXPECT_EQ(MakeLogFilePath(u"D:\\vk", t), u"D:\\vk\\MiniLog\\rira_viroravori20170309_101500.elog");
}

TEST(LogFilePathTest, CachedAndFolderKeptInPlace) {
    TestPrefix prefix;
    // The log folder is derived from the program's own folder. The path is kept after the first
    // call, so this name has to be set before it.
    platform::SetModuleFileNameForTesting(u"C:\\vk\\installer.exe");
    const std::u16string first = LogFilePath();
    EXPECT_TRUE(
        std::regex_match(ToUtf8(first), std::regex(R"(C:\\vk\\MiniLog\\rira_viroravori\d{8}_\d{6}\.elog)")))
        << ToUtf8(first);
    platform::FileAttributes attributes;
    EXPECT_TRUE(platform::GetFileAttributes(u"C:\\vk\\MiniLog", &attributes) && attributes.directory);

    // With the folder gone, the next call must return the kept path and also make the folder
    // again, which shows that only the name is cached.
    EXPECT_TRUE(DeleteDirTree(u"C:\\vk\\MiniLog\\"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later second must not change the name
    EXPECT_EQ(LogFilePath(), first);
    EXPECT_TRUE(platform::GetFileAttributes(u"C:\\vk\\MiniLog", &attributes) && attributes.directory);
    // Takes the made-up program name back, so that later tests do not inherit it.
    platform::SetModuleFileNameForTesting(u"");
}

}  // namespace
