// The whole start-up wiring from a settings file: the collectors and keys of
// the settings reach the clients, the run log read back with elogcat holds
// the telemetry lines but no key, and statcat reads what was posted.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "MainApp.h"
#include "commonlib/logger/BigDataLog.h"
#include "commonlib/logger/DownloadLog.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/Encoding.h"
#include "platform/PathSpace.h"
#include "tests/http/HttpTestLoop.h"
#include "tests/support/HostShell.h"
#include "tests/support/LoopbackSettings.h"
#include "tests/support/TestPrefix.h"
#include "tests/telemetry/Collector.h"

namespace {

namespace fs = std::filesystem;

// Runs the program's start-up and shutdown around one post from each log client, then reads the
// results with the host tools. The test writes a settings file beside a pretended module path,
// MainApp::Init passes its addresses and keys to the clients, and a loopback collector stores both
// posts. Only after shutdown, with the run log closed, are the captured body and the log files
// read back. The three keys differ from one another, so one used in another's place would show.
constexpr const char* kLogKey = "Rl7Jp3Tx9Mc2Qw5E";
constexpr const char* kStatisticsKey = "Bk4Wz8Hq";
constexpr const char* kSigningKey = "Yd6Nv1Ls8Gf3Kp0U";

// One of the host's readers (on the Windows build too: the Linux tools) on files of the test.
HostShellRun RunTool(const char* tool, const std::vector<std::string>& arguments) {
    // Only the tool's path is quoted here. Arguments go to the shell as they are, so a file name
    // has to pass through HostFile first.
    std::string command = ShellQuoted(tool);
    for (const std::string& argument : arguments) {
        command += " " + argument;
    }
    return RunHostShell(command, 60000);
}

std::string HostFile(const std::string& path) {
    return ShellQuoted(HostPathOf(path));
}

// The collectors and keys of this test first (the first value of a key counts),
// then every other address on loopback.
std::string SettingsText(const Collector& collector) {
    const std::string loopback = LoopbackSettingsText();
    // The first line of the loopback text is cut off, so its values carry on the section opened
    // here. They come after this test's own values and therefore cannot replace them.
    return "[Debug]\r\nLog=1\r\nLogKey=" + std::string(kLogKey) + "\r\nStatisticsKey=" + kStatisticsKey +
           "\r\nDownloadLogKey=" + kSigningKey + "\r\nBigServerUrl=" + ToUtf8(collector.Url("/stats")) +
           "\r\nDownloadLogUrl=" + ToUtf8(collector.Url("/log")) + "\r\n" +
           loopback.substr(loopback.find('\n') + 1);
}

TEST(TelemetryLog, SettingsReachTheClientsAndNoKeyAppearsInTheRunLog) {
    TestPrefix prefix;
    // The settings file and the MiniLog folder are found beside this path, so it has to be set
    // before MainApp::Init.
    platform::SetModuleFileNameForTesting(u"C:\\vk\\vkinstaller.exe");
    fs::create_directories(prefix.Host(u"C:\\vk"));
    Collector collector(kSigningKey);
    const std::string settingsFile = prefix.Host(u"C:\\vk\\vkradodezudad.ini");
    TestPrefix::WriteHostFile(settingsFile, SettingsText(collector));

    {
        // Declared before the settings and destroyed after them, so the loop is still there when
        // MainApp::Shutdown runs at the end of the block.
        HttpTestLoop loop;
        AppSettings settings;
        ASSERT_TRUE(MainApp::Init(nullptr, settings));
        ProtoValue started(ProtoValue::Object);
        started[u"info_version"] = ProtoValue(u"1.0.2|rira_viroravori|GameId:249");
        ASSERT_TRUE(CBigDataLog::Instance()->AddInstallEvent(started));
        ASSERT_TRUE(CBigDataLog::Instance()->Send());
        ProtoValue record(ProtoValue::Object);
        record[u"log"][0][u"下载日志"][0] = ProtoValue(u"done");
        // Needs no Send: adding the record starts the upload, and the count of two below relies on
        // that.
        CDownloadLog::Instance()->AddLog(record);
        ASSERT_TRUE(loop.RunUntil(
            [&] {
                // Waits for idle clients as well as for two posts, because the result lines looked
                // for in the run log are written when a post ends.
                return collector.Count() == 2 && !CBigDataLog::Instance()->IsBusy() &&
                       !CDownloadLog::Instance()->IsBusy();
            },
            20000));
        MainApp::Shutdown(settings);
    }
    // Closed before the files are read. The logger and the module path outlive this test, so the
    // default key and the empty path are put back for those that follow.
    FileLogger::Instance()->Close();
    FileLogger::Instance()->SetKey(kDefaultLogKey);
    platform::SetModuleFileNameForTesting(u"");

    Collector::Post statistics;
    // The two posts may arrive in either order, so they are told apart by path and not by index.
    for (const Collector::Post& post : collector.Posts()) {
        if (post.path == "/stats") {
            statistics = post;
        } else {
            EXPECT_TRUE(post.signatureValid) << "the download log signs with the key of the settings";
        }
    }
    const std::string capture = prefix.Root() + "/capture.json";
    TestPrefix::WriteHostFile(capture, statistics.body);
    const HostShellRun read = RunTool(VK_STATCAT, {"-s", HostFile(settingsFile), HostFile(capture)});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    // The tabs on both sides show that the name fills a whole column and is not just part of a
    // longer text.
    EXPECT_NE(read.output.find("\td_event_hollin_5.2\t"), std::string::npos) << read.output;
    EXPECT_NE(read.output.find("\tvk_install\t"), std::string::npos) << read.output;
    EXPECT_EQ(RunTool(VK_STATCAT, {HostFile(capture)}).exitCode, 1) << "the built-in key must not fit";

    const fs::path logDir = prefix.Host(u"C:\\vk\\MiniLog");
    // Ends the test here if there is no folder, since the directory iterator would throw.
    ASSERT_TRUE(fs::is_directory(logDir));
    std::string log;
    for (const auto& entry : fs::directory_iterator(logDir)) {
        // Without --key, elogcat takes the key from the settings file beside MiniLog.
        const std::u8string name = entry.path().u8string();
        // The name is held as char8_t, so its bytes are copied one by one into a std::string of
        // the same UTF-8 text.
        const HostShellRun cat = RunTool(VK_ELOGCAT, {HostFile(std::string(name.begin(), name.end()))});
        EXPECT_EQ(cat.exitCode, 0) << cat.output;
        log += cat.output;
    }
    // These lines must be found first: in an empty or unreadable log the search for keys below
    // would pass without proving anything.
    for (const char* expected : {"统计数据", "开始统计", "OnStatisticsDone", "发送网络日志统计",
                                 "下载日志统计上传结果", "MainApp::Init: download log ready"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
    }
    // Besides the keys as text, their hex forms are looked for, since a key written out as bytes
    // would not match the text.
    const std::string secrets[] = {kLogKey,
                                   kStatisticsKey,
                                   kSigningKey,
                                   ToHexUpper(kStatisticsKey, 8),
                                   ToHexLower(kStatisticsKey, 8),
                                   ToHexLower(kSigningKey, 16)};
    for (const std::string& secret : secrets) {
        EXPECT_EQ(log.find(secret), std::string::npos) << "a key in the run log: " << secret;
    }
}

}  // namespace
