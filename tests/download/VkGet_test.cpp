// vkget's options, and a whole vkget run on three loopback servers under a rate limit.
#include "tools/vkget/VkGet.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "commonlib/download/SpeedCenter.h"
#include "commonlib/util/Encoding.h"
#include "tests/download/HostMd5.h"
#include "tests/download/TestContent.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestPrefix.h"

namespace {

// One value for --limit-rate as typed, with the number of bytes per second it should give.
struct RateCase {
    const char* text;
    uint64_t rate;  // 0: refused
};

void PrintTo(const RateCase& row, std::ostream* out) {
    *out << '"' << row.text << '"';
}

class LimitRateOption : public ::testing::TestWithParam<RateCase> {};

TEST_P(LimitRateOption, TakesBytesPerSecondWithABinarySuffix) {
    std::string error;
    // Everything except the rate is valid, so a refusal can only be about the rate.
    auto options =
        ParseVkGetArguments({"http://127.0.0.1/f", "-o", "f", "--limit-rate", GetParam().text}, error);
    if (GetParam().rate == 0) {
        EXPECT_FALSE(options);
        // The message must name the option, which ties the refusal to this argument and not to
        // another one.
        EXPECT_NE(error.find("--limit-rate"), std::string::npos);
    } else {
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(options->limitRate, GetParam().rate);
    }
}

// Suffixes are powers of 1024: 500k is 500 * 1024 = 512000. In the last row 17179869184 is 2^34
// and g is 2^30; their product is exactly 2^64, which would wrap to 0 in a uint64_t.
INSTANTIATE_TEST_SUITE_P(Cases, LimitRateOption,
                         ::testing::Values(RateCase{"65536", 65536}, RateCase{"500k", 512000},
                                           RateCase{"2M", 2 << 20}, RateCase{"1g", 1 << 30}, RateCase{"0", 0},
                                           RateCase{"k", 0}, RateCase{"-5", 0}, RateCase{"1.5m", 0},
                                           RateCase{"99999999999999999999", 0},
                                           RateCase{"17179869184g", 0}));  // past 2^64

TEST(VkGetRun, ThreeMirrorsUnderARateLimitEachServeAShareOfTheExactFile) {
    TestPrefix prefix;
    const std::string content = RandomBytes(3 << 20, 17);
    std::vector<std::unique_ptr<NginxServer>> servers;
    // The first server is started with port 0 and then asked for its port, which the other two
    // take over. They must share it because --ip changes only the address, while the port comes
    // from the one URL.
    int port = 0;
    for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        NginxServer::Options options;
        options.address = address;
        options.port = port;
        servers.push_back(std::make_unique<NginxServer>(options));
        ASSERT_TRUE(servers.back()->Running()) << address;
        port = servers.back()->Port();
        servers.back()->Put("f.bin", content);
    }
    const std::string out = prefix.Root() + "/f.bin";
    std::string error;
    auto options =
        ParseVkGetArguments({servers[0]->BaseUrl() + "/f.bin", "-o", out, "--ip", "127.0.0.2", "--ip",
                             "127.0.0.3", "--md5", ToUtf8(Md5Of(content)), "--limit-rate", "1m"},
                            error);
    ASSERT_TRUE(options) << error;
    // The counter belongs to a process-wide object and may already hold waits from earlier tests,
    // so only the difference is judged.
    const uint64_t waitedBefore = CSpeedCenter::Instance()->WaitedMs();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunVkGet(*options), kVkGetOk);
    const std::string err = testing::internal::GetCapturedStderr();
    // Standard error is no terminal here: no progress line, no trace, only the summary.
    EXPECT_TRUE(
        std::regex_match(err, std::regex(R"(vkget: 3\.00 MB in \d+\.\d s, [0-9.]+ (KB|MB)/s on average\n)")))
        << err;
    EXPECT_EQ(FromUtf8(HostMd5Sum(out)), Md5Of(content));
    // 3 MiB at 1 MiB/s: the limiter held the transfers back for most of 3 s.
    EXPECT_GE(CSpeedCenter::Instance()->WaitedMs() - waitedBefore, 1000u);
    // Each server writes its own log, so a mirror that was never used shows up as a sum of 0.
    for (const auto& server : servers) {
        EXPECT_GT(Sum(ServedBodies(server->AccessLog())), 0u) << server->BaseUrl();
    }
    // The limit sits in the shared instance and would slow down later tests in this process.
    CSpeedCenter::Instance()->SetLimit(0);
}

TEST(VkGetSummary, NamesTheSizeTheTimeAndTheTransfersAverage) {
    // The average uses the transferred bytes and the transfer time, not the file size and total
    // time: 189 MiB in 11.8 s is 16.02 MB/s, while 190 in 12.44 would give 15.27. With nothing
    // transferred the average is left out, as there is no time to divide by. 512 bytes in half a
    // second is 1024 a second, hence 1.00 KB/s.
    const struct {
        uint64_t size;
        double seconds;
        uint64_t transferred;
        double transferSeconds;
        const char* line;
    } rows[] = {
        {190u << 20, 12.44, 189u << 20, 11.8, "vkget: 190.00 MB in 12.4 s, 16.02 MB/s on average"},
        {3u << 20, 0.05, 0, 0, "vkget: 3.00 MB in 0.1 s"},  // nothing left to fetch
        {512, 1.0, 512, 0.5, "vkget: 512 B in 1.0 s, 1.00 KB/s on average"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(VkGetSummary(row.size, row.seconds, row.transferred, row.transferSeconds), row.line);
    }
}

}  // namespace
