#include "tools/elogcat/ElogCat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commonlib/logger/Logger.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/PathSpace.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "tests/support/TestPrefix.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class ElogCatTest : public testing::Test {
protected:
    void SetUp() override {
        logger_->SetOptions(std::make_unique<LogOptions>());
        logger_->SetKey(kDefaultLogKey);
    }
    void TearDown() override {
        logger_->Close();
        logger_->SetKey(kDefaultLogKey);
    }
    // Writes the same four events the reader must show again.
    void WriteLog(const std::u16string& path) {
        ASSERT_TRUE(CreateDirByVk(path.substr(0, path.rfind(u'\\'))));
        ASSERT_TRUE(logger_->Open(path));
        LogEvent(LOG_ERRO, 220, u"util\\FileUtils", u"CreateDirByVk:%s GetLastError %u", u"D:\\Games\\", 5u);
        logger_->Info(u"中文 100%s");
        logger_->Log(3, u"");
        logger_->LogAt(LOG_WARN, 9, u"core\\X", u"%s", std::u16string(300, u'w'));
        logger_->Close();
    }
    int Run(const std::vector<std::string>& args) {
        out_.str("");
        err_.str("");
        return RunElogCat(args, out_, err_);
    }
    void ExpectTheFourLines(const std::string& output) {
        const std::string ids =
            "\\[pid:" + std::to_string(platform::GetCurrentProcessId()) + "\\]\\[tid:\\d+\\]";
        const std::string time = "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\\[tick:\\d+\\]";
        const std::string expect[] = {
            "\\[ERRO\\]" + time + ids +
                "\\[util\\\\FileUtils:220\\]CreateDirByVk:D:\\\\Games\\\\ GetLastError 5",
            "\\[INFO\\]" + time + ids + "中文 100%s",
            time + ids,
            "\\[WARN\\]" + time + ids + "\\[core\\\\X:9\\]w{300}",
        };
        auto lines = Lines(output);
        ASSERT_EQ(lines.size(), 4u) << output;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(expect[i]))) << lines[i];
        }
    }

    TestPrefix prefix_;
    FileLogger* logger_ = FileLogger::Instance();
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(ElogCatTest, PrintsWhatTheFileLoggerWroteLineForLine) {
    WriteLog(u"C:\\vk\\MiniLog\\run.elog");
    const std::string host = prefix_.Host(u"C:\\vk\\MiniLog\\run.elog");
    ASSERT_EQ(Run({host}), 0) << err_.str();
    ExpectTheFourLines(out_.str());
    EXPECT_EQ(err_.str(), "");

    ASSERT_EQ(Run({"--raw", host}), 0);
    const std::string raw = out_.str();
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 4);
    size_t crlf = 0;
    for (size_t at = 0; (at = raw.find("\r\n", at)) != std::string::npos; at += 2) {
        ++crlf;
    }
    EXPECT_EQ(crlf, 4u);
}

TEST_F(ElogCatTest, KeyFromTheSettingsFileBesideTheLogOrGiven) {
    TestPrefix::WriteHostFile(prefix_.Host(u"C:\\vk\\vkradodezudad.ini"),
                              "[Debug]\nLogKey=0123456789abcdef\n");
    logger_->SetKey("0123456789abcdef");
    WriteLog(u"C:\\vk\\MiniLog\\keyed.elog");
    const std::string host = prefix_.Host(u"C:\\vk\\MiniLog\\keyed.elog");

    ASSERT_EQ(Run({host}), 0) << err_.str();
    ExpectTheFourLines(out_.str());
    ASSERT_EQ(Run({"--key", "0123456789abcdef", host}), 0);
    ExpectTheFourLines(out_.str());
    ASSERT_EQ(Run({"-s", prefix_.Host(u"C:\\vk\\vkradodezudad.ini"), host}), 0);
    ExpectTheFourLines(out_.str());

    // The built-in key cannot read it, and says so.
    ASSERT_EQ(Run({"-k", kDefaultLogKey, host}), 0);
    EXPECT_NE(Lines(out_.str())[0].substr(0, 6), "[ERRO]");
    EXPECT_NE(err_.str().find("wrong key?"), std::string::npos);
}

TEST_F(ElogCatTest, CutFilesAndBadUsageAreReported) {
    WriteLog(u"C:\\cut.elog");
    const std::string host = prefix_.Host(u"C:\\cut.elog");
    const std::string bytes = TestPrefix::ReadHostFile(host);
    size_t lastRecord = 0;  // offset of the fourth record
    for (int i = 0; i < 3; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + lastRecord);
        lastRecord += 4 + (p[0] | (p[1] << 8));
    }
    const struct {
        size_t keep;
        size_t lines;
        const char* message;
    } cuts[] = {{bytes.size() - 1, 3, "claims"}, {lastRecord + 2, 3, "cut inside the record count"}};
    for (const auto& c : cuts) {
        TestPrefix::WriteHostFile(host, bytes.substr(0, c.keep));
        EXPECT_EQ(Run({host}), 1);
        EXPECT_EQ(Lines(out_.str()).size(), c.lines);  // the whole records before the cut are shown
        EXPECT_NE(err_.str().find(c.message), std::string::npos) << err_.str();
    }
    TestPrefix::WriteHostFile(host, "");
    EXPECT_EQ(Run({host}), 0);
    EXPECT_EQ(out_.str(), "");

    const struct {
        std::vector<std::string> args;
        int code;
        const char* inErr;
    } usage[] = {
        {{}, 2, "no log file"},
        {{"--bogus", host}, 2, "unknown option --bogus"},
        {{"-k"}, 2, "-k needs a value"},
        {{"-k", "short", host}, 2, "16 characters"},
        {{"-s", prefix_.Host(u"C:\\none.ini"), host}, 2, "no such settings file"},
        {{prefix_.Host(u"C:\\missing.elog")}, 1, "cannot open"},
    };
    for (const auto& u : usage) {
        EXPECT_EQ(Run(u.args), u.code);
        EXPECT_NE(err_.str().find(u.inErr), std::string::npos) << err_.str();
    }
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(out_.str().find("Usage: elogcat"), std::string::npos);
}

TEST_F(ElogCatTest, OutputFile) {
    WriteLog(u"C:\\o.elog");
    const std::string out = prefix_.Host(u"C:\\o.txt");
    ASSERT_EQ(Run({"-o", out, prefix_.Host(u"C:\\o.elog")}), 0);
    EXPECT_EQ(out_.str(), "");
    ExpectTheFourLines(TestPrefix::ReadHostFile(out));
}

TEST_F(ElogCatTest, TheCommandItself) {
    WriteLog(u"C:\\vk\\MiniLog\\cmd.elog");
    const std::string out = prefix_.Host(u"C:\\vk\\lines.txt");
    platform::ProcessInformation pi;
    const std::u16string commandLine =
        u"elogcat -o " + platform::QuoteArgument(FromUtf8(out)) + u" " +
        platform::QuoteArgument(FromUtf8(prefix_.Host(u"C:\\vk\\MiniLog\\cmd.elog")));
    ASSERT_TRUE(platform::CreateProcess(platform::FromHostPath(VK_ELOGCAT), commandLine, &pi));
    EXPECT_EQ(platform::WaitForProcess(pi.process, 30000), platform::WAIT_OBJECT_0);
    platform::CloseProcessHandle(pi.process);
    platform::CloseProcessHandle(pi.thread);
    ExpectTheFourLines(TestPrefix::ReadHostFile(out));
}

}  // namespace
