// The whole start-up wiring from a settings file: the collectors and keys of
// the settings reach the clients, the run log read back with elogcat holds
// the telemetry lines but no key, and statcat reads what was posted.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "AppSettings.h"
#include "MainApp.h"
#include "commonlib/logger/BigDataLog.h"
#include "commonlib/logger/DownloadLog.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/Encoding.h"
#include "platform/PathSpace.h"
#include "tests/http/HttpTestLoop.h"
#include "tests/support/LoopbackSettings.h"
#include "tests/support/TestPrefix.h"
#include "tests/telemetry/Collector.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogKey = "Rl7Jp3Tx9Mc2Qw5E";
constexpr const char* kStatisticsKey = "Bk4Wz8Hq";
constexpr const char* kSigningKey = "Yd6Nv1Ls8Gf3Kp0U";

struct ToolRun {
    int exitCode = -1;
    std::string output;
};

ToolRun RunTool(const std::string& command) {
    ToolRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        run.output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The collectors and keys of this test first (the first value of a key counts),
// then every other address on loopback.
std::string SettingsText(const Collector& collector) {
    const std::string loopback = LoopbackSettingsText();
    return "[Debug]\r\nLog=1\r\nLogKey=" + std::string(kLogKey) + "\r\nStatisticsKey=" + kStatisticsKey +
           "\r\nDownloadLogKey=" + kSigningKey + "\r\nBigServerUrl=" + ToUtf8(collector.Url("/stats")) +
           "\r\nDownloadLogUrl=" + ToUtf8(collector.Url("/log")) + "\r\n" +
           loopback.substr(loopback.find('\n') + 1);
}

TEST(TelemetryLog, SettingsReachTheClientsAndNoKeyAppearsInTheRunLog) {
    TestPrefix prefix;
    platform::SetModuleFileNameForTesting(u"C:\\vk\\vkinstaller.exe");
    fs::create_directories(prefix.Host(u"C:\\vk"));
    Collector collector(kSigningKey);
    const std::string settingsFile = prefix.Host(u"C:\\vk\\vkradodezudad.ini");
    TestPrefix::WriteHostFile(settingsFile, SettingsText(collector));

    {
        HttpTestLoop loop;
        AppSettings settings;
        ASSERT_TRUE(MainApp::Init(nullptr, settings));
        ProtoValue started(ProtoValue::Object);
        started[u"info_version"] = ProtoValue(u"1.0.2|rira_viroravori|GameId:249");
        ASSERT_TRUE(CBigDataLog::Instance()->AddInstallEvent(started));
        ASSERT_TRUE(CBigDataLog::Instance()->Send());
        ProtoValue record(ProtoValue::Object);
        record[u"log"][0][u"下载日志"][0] = ProtoValue(u"done");
        CDownloadLog::Instance()->AddLog(record);
        ASSERT_TRUE(loop.RunUntil(
            [&] {
                return collector.Count() == 2 && !CBigDataLog::Instance()->IsBusy() &&
                       !CDownloadLog::Instance()->IsBusy();
            },
            20000));
        MainApp::Shutdown(settings);
    }
    FileLogger::Instance()->Close();
    FileLogger::Instance()->SetKey(kDefaultLogKey);
    platform::SetModuleFileNameForTesting(u"");

    Collector::Post statistics;
    for (const Collector::Post& post : collector.Posts()) {
        if (post.path == "/stats") {
            statistics = post;
        } else {
            EXPECT_TRUE(post.signatureValid) << "the download log signs with the key of the settings";
        }
    }
    const std::string capture = prefix.Root() + "/capture.json";
    TestPrefix::WriteHostFile(capture, statistics.body);
    const ToolRun read = RunTool(std::string(VK_STATCAT) + " -s '" + settingsFile + "' '" + capture + "'");
    EXPECT_EQ(read.exitCode, 0) << read.output;
    EXPECT_NE(read.output.find("\td_event_hollin_5.2\t"), std::string::npos) << read.output;
    EXPECT_NE(read.output.find("\tvk_install\t"), std::string::npos) << read.output;
    EXPECT_EQ(RunTool(std::string(VK_STATCAT) + " '" + capture + "'").exitCode, 1)
        << "the built-in key must not fit";

    const fs::path logDir = prefix.Host(u"C:\\vk\\MiniLog");
    ASSERT_TRUE(fs::is_directory(logDir));
    std::string log;
    for (const auto& entry : fs::directory_iterator(logDir)) {
        // Without --key, elogcat takes the key from the settings file beside MiniLog.
        const ToolRun cat = RunTool(std::string(VK_ELOGCAT) + " '" + entry.path().string() + "'");
        EXPECT_EQ(cat.exitCode, 0) << cat.output;
        log += cat.output;
    }
    for (const char* expected : {"统计数据", "开始统计", "OnStatisticsDone", "发送网络日志统计",
                                 "下载日志统计上传结果", "MainApp::Init: download log ready"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
    }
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
