// Source selection against real peers on loopback: nginx serving the same file on
// 127.0.0.1, 127.0.0.2 and 127.0.0.3 (one port), and dnsmasq answering the URL's
// host for the task's own look-up. The URL's host is "localhost", which the
// transfer resolves without asking any resolver.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/http/DNSThread.h"
#include "commonlib/thread/EngineClock.h"
#include "commonlib/util/Encoding.h"
#include "platform/System.h"
#include "tests/dns/DnsTestPeers.h"
#include "tests/download/DownloadTestLoop.h"
#include "tests/download/HostMd5.h"
#include "tests/download/TestContent.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestPrefix.h"

namespace {

// 1 MB/s per answer; small chunks, or a whole block leaves in one go before the limit applies.
constexpr const char* kSlow = "limit_rate 1m; sendfile_max_chunk 64k;";

// The engine clock runs with the system tick, plus what a test adds.
std::atomic<uint64_t> g_skipMs{0};
// Raising g_skipMs moves the engine's time forward at once, so a test can pass a long limit
// without waiting for it.
uint64_t SkippingClock() {
    return platform::GetTickCount64() + g_skipMs.load();
}

// Collects what one download reports. Done and Progress find their object through the context
// pointer that Request passes, while Record gets no context and goes through the static current
// pointer, which SetUp must set before the hook is installed.
struct Finished {
    int calls = 0;
    int32_t type = -1;
    int32_t code = -1;
    uint64_t completed = 0;  // as the last progress report said
    std::vector<std::u16string> lines;
    ProtoValue statistics;
    static Finished* current;
    static void Done(void* context, int32_t, int32_t type, int32_t code) {
        auto* finished = static_cast<Finished*>(context);
        // Calls are counted because RunToEnd waits for the first one; type and code keep the
        // values of the latest.
        ++finished->calls;
        finished->type = type;
        finished->code = code;
    }
    static void Progress(void* context, int32_t, uint64_t, uint64_t completed, uint32_t) {
        static_cast<Finished*>(context)->completed = completed;
    }
    static void Record(CTaskLog& record) {
        // The lines and statistics are copied out, so the tests can still read them after the task
        // has ended.
        current->lines = record.lines;
        current->statistics = record.root;
    }
    std::string Text() const {
        std::string text;
        for (const auto& line : lines) {
            text += ToUtf8(line) + "\n";
        }
        return text;
    }
    // The index of the first line that holds text; -1 when none does.
    int LineOf(std::u16string_view text) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::u16string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};
Finished* Finished::current = nullptr;

class SourceSelectionIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        Finished::current = &finished;
        queue->SetRecordCompleteHook(&Finished::Record);
        g_skipMs = 0;
        SetEngineClockForTesting(&SkippingClock);
        // Only the port is settled here; AnswerLocalhost later starts dnsmasq on it, so the
        // resolver settings can be in place before any server answers.
        dnsPort = DnsmasqPort({"127.0.0.1"});
        SetDnsServerSettings({{"127.0.0.1"}, dnsPort});
    }
    // The hook, the clock and the resolver settings reach beyond this fixture, so they are put
    // back before its members are destroyed.
    void TearDown() override {
        queue->SetRecordCompleteHook(nullptr);
        SetEngineClockForTesting(nullptr);
        SetDnsServerSettings({});
    }
    // nginx on each address (nullptr: nothing listens there), all on one port.
    void StartServers(const std::map<std::string, std::string>& directivesByAddress) {
        for (const auto& [address, directives] : directivesByAddress) {
            NginxServer::Options options;
            options.address = address;
            // The port is 0 for the first server, which then reports the one it got; the others
            // ask for that same port on their own addresses. One URL can thus be served from any
            // of them.
            options.port = port;
            options.serverDirectives = directives;
            auto server = std::make_unique<NginxServer>(options);
            ASSERT_TRUE(server->Running()) << address;
            port = server->Port();
            server->Put("pkg.bin", content);
            servers[address] = std::move(server);
        }
    }
    // dnsmasq answers "localhost" with these addresses.
    void AnswerLocalhost(const std::vector<std::string>& addresses) {
        // This makes dnsmasq answer for localhost from its own records alone instead of forwarding
        // the question.
        std::vector<std::string> records{"--local=/localhost/"};
        for (const auto& address : addresses) {
            records.push_back("--host-record=localhost," + address);
        }
        dns = std::make_unique<Dnsmasq>("127.0.0.1", dnsPort, records);
        ASSERT_TRUE(dns->Running()) << dns->Output();
    }
    // Takes the port, key and size from the fixture as they are now, so StartServers must run
    // first and content must not change afterwards.
    DownloadRequest Request(const std::u16string& addresses, const std::u16string& cdnHost,
                            uint64_t minSpeed) {
        DownloadRequest request;
        request.url = FromUtf8("http://localhost:" + std::to_string(port) + "/pkg.bin");
        request.addresses = addresses;
        request.cdnHost = cdnHost;
        request.minSpeed = minSpeed;
        request.fullPath = destination;
        request.key = Md5Of(content);
        request.size = content.size();
        request.completion = &Finished::Done;
        request.completionContext = &finished;
        request.progress = &Finished::Progress;
        request.progressContext = &finished;
        return request;
    }
    bool RunToEnd(int timeoutMs) {
        // Ends on any completion, success or failure, so callers still have to check type and
        // code.
        return loop.RunUntil([this] { return finished.calls > 0; }, timeoutMs);
    }
    std::string Lines() const { return finished.Text(); }
    // Looked up each time: null once the task has ended.
    const CDownloadTask* Task() const { return queue->FindByPath(destination); }
    uint64_t Served(const std::string& address) {
        auto found = servers.find(address);
        // An address without a server counts as 0 bytes; otherwise the sum comes from that
        // server's access log.
        return found == servers.end() ? 0 : Sum(ServedBodies(found->second->AccessLog()));
    }
    // Run this before asking Served: its closing wait gives nginx time to write the log entries
    // those sums are built from.
    void ExpectByteIdentical() {
        EXPECT_EQ(finished.type, 0);
        EXPECT_EQ(finished.code, 0);
        EXPECT_EQ(FromUtf8(HostMd5Sum(prefix.Host(destination))), Md5Of(content));
        loop.RunUntil([] { return false; }, 200);  // let the last answers reach the logs
    }

    // The order of the members matters. The prefix is set up before the loop starts the engine and
    // is removed after the loop has stopped it, while the servers and dnsmasq, declared later, go
    // first.
    TestPrefix prefix;
    DownloadTestLoop loop;
    Finished finished;
    CDownloadTaskQueue* queue = CDownloadTaskQueue::Instance();
    std::string content = RandomBytes(12 << 20, 15);
    int port = 0;
    uint16_t dnsPort = 0;
    std::map<std::string, std::unique_ptr<NginxServer>> servers;
    std::unique_ptr<Dnsmasq> dns;
    const std::u16string destination = u"C:\\pkg.bin";
};

TEST_F(SourceSelectionIntegration, IpSourcesFromTheLookUpShareTheWorkAndLeaveTheDomainAddressOut) {
    StartServers({{"127.0.0.1", ""}, {"127.0.0.2", ""}, {"127.0.0.3", ""}});
    AnswerLocalhost({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    ASSERT_TRUE(queue->StartDownload(Request(u"", u"", 0)));
    ASSERT_TRUE(RunToEnd(60000));
    ExpectByteIdentical();
    // Line positions stand for order in time: the look-up must be logged before any source is
    // chosen from its result.
    int domain = finished.LineOf(u"[源解析] 域名源localhost解析ip为：127.0.0.1");
    ASSERT_GE(domain, 0);
    // The last looked-up address first; the domain's own one never.
    int third = finished.LineOf(u"[选取源] 选取IP源：127.0.0.3");
    int second = finished.LineOf(u"[选取源] 选取IP源：127.0.0.2");
    EXPECT_GT(third, domain);
    EXPECT_GT(second, third);
    EXPECT_EQ(finished.LineOf(u"选取IP源：127.0.0.1"), -1);
    for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        EXPECT_GT(Served(address), 0u) << address << " did no share of the work";
    }
    // A lower bound, because a byte fetched twice counts twice, while a complete file cannot have
    // been served with fewer bytes than its size.
    EXPECT_GE(Served("127.0.0.1") + Served("127.0.0.2") + Served("127.0.0.3"), content.size());
    const ProtoValue& bytes = finished.statistics;
    EXPECT_EQ(bytes.get(u"download_size").integer(), static_cast<int64_t>(content.size()));
    EXPECT_EQ(bytes.get(u"is_cdn").integer(), 0);
}

TEST_F(SourceSelectionIntegration, AFailedIpSourceIsReplacedFromTheCandidates) {
    // Slowed so that blocks are still outstanding when the replacement joins after the retry.
    StartServers({{"127.0.0.1", kSlow}, {"127.0.0.2", kSlow}, {"127.0.0.3", kSlow}});
    AnswerLocalhost({"127.0.0.5", "127.0.0.1"});  // nothing listens on 127.0.0.5
    // The caller supplies two working addresses, and the look-up adds one that refuses
    // connections, which forces a replacement.
    ASSERT_TRUE(queue->StartDownload(Request(u"127.0.0.2;127.0.0.3", u"", 0)));
    ASSERT_TRUE(RunToEnd(60000));
    ExpectByteIdentical();
    int failed = finished.LineOf(u"[源失败] 源：127.0.0.5失败,et:5,ec:7");
    ASSERT_GE(failed, 0);
    EXPECT_GE(finished.LineOf(u"[源重试] 下载源127.0.0.5 第1次重试 et:5 ec:7"), 0);
    // 127.0.0.5 and one of the caller's addresses first, the other one as the replacement.
    EXPECT_LT(finished.LineOf(u"选取IP源：127.0.0.5"), failed);
    // Either caller address may be the replacement, so the later of the two first mentions is
    // taken. It must come after the failure, which shows that one address was held back until
    // then.
    int replacement =
        std::max(finished.LineOf(u"选取IP源：127.0.0.2"), finished.LineOf(u"选取IP源：127.0.0.3"));
    EXPECT_GT(replacement, failed);
    for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        EXPECT_GT(Served(address), 0u) << address << "\n" << Lines();
    }
}

TEST_F(SourceSelectionIntegration, WhenEverySourceFailsTheCdnHostFetchesTheFile) {
    StartServers({{"127.0.0.3", ""}});  // localhost and 127.0.0.4 refuse
    AnswerLocalhost({"127.0.0.4"});
    ASSERT_TRUE(queue->StartDownload(Request(u"", u"127.0.0.3", 0)));
    ASSERT_TRUE(RunToEnd(60000));
    ExpectByteIdentical();
    // The switch may come only after the looked-up source has failed, so the two line positions
    // are compared.
    int last = finished.LineOf(u"[源失败] 源：127.0.0.4失败");
    int cdn = finished.LineOf(u"下载源全部失败，切换为第三方cdn下载源：127.0.0.3");
    ASSERT_GE(last, 0);
    EXPECT_GT(cdn, last);
    EXPECT_GE(finished.LineOf(u"[源失败] 源：localhost失败"), 0);
    // Exact equality here: the CDN host delivered the whole file, with nothing fetched twice.
    EXPECT_EQ(Served("127.0.0.3"), content.size());
    EXPECT_EQ(finished.statistics.get(u"is_cdn").integer(), 1);
}

// A slow server (nginx limit_rate) under a minimum speed it never reaches.
struct SlowCase {
    const char* name;
    const char16_t* cdnHost;
    size_t size;
};

void PrintTo(const SlowCase& row, std::ostream* out) {
    *out << row.name << " (" << row.size << " bytes)";
}

// The second base only adds GetParam; servers, resolver and request come from the shared fixture.
class SlowSources : public SourceSelectionIntegration, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowSources, TwentySecondsOfEngineTimeBelowTheMinimumSwitchToTheCdnWhenThereIsOne) {
    // Replaced before the servers start, because StartServers stores these bytes and Request takes
    // its size and key from them.
    content = RandomBytes(GetParam().size, 16);
    StartServers({{"127.0.0.1", kSlow}, {"127.0.0.3", ""}});
    AnswerLocalhost({"127.0.0.1"});
    // The minimum is 100 << 20 bytes a second, which the log line checked below shows as 100.00
    // MB, against a server held to about 1 MB/s per answer.
    ASSERT_TRUE(queue->StartDownload(Request(u"", GetParam().cdnHost, 100 << 20)));
    // Waits for real progress, so that the clock jumps in the middle of a running transfer. A
    // completion ends the wait too, so an early failure shows at once instead of after 20 seconds.
    ASSERT_TRUE(loop.RunUntil([&] { return finished.completed > 0 || finished.calls > 0; }, 20000));
    ASSERT_EQ(finished.calls, 0) << "ended before its first progress report";
    ASSERT_NE(Task(), nullptr);
    EXPECT_FALSE(Task()->IsCdnSwitched());
    g_skipMs += 20001;  // the run's start is now more than 20 s ago on the engine clock
    bool cdn = std::u16string(GetParam().cdnHost).empty() == false;
    if (cdn) {
        // Task() turns null when the download ends, so that is tested first and also ends the
        // wait.
        ASSERT_TRUE(loop.RunUntil([&] { return Task() == nullptr || Task()->IsCdnSwitched(); }, 5000));
    }
    ASSERT_TRUE(RunToEnd(60000));
    ExpectByteIdentical();
    int line = finished.LineOf(u"低于阈值100.00 MB/秒，切换为第三方cdn下载源：127.0.0.3");
    // Compared with cdn rather than just expected, so the row without a CDN host also proves that
    // no switch was logged, no CDN byte served and no CDN flag set.
    EXPECT_EQ(line >= 0, cdn);
    EXPECT_GT(Served("127.0.0.1"), 0u);
    EXPECT_EQ(Served("127.0.0.3") > 0, cdn);
    EXPECT_EQ(finished.statistics.get(u"is_cdn").integer(), cdn ? 1 : 0);
}

// With a CDN host the file is 12 MiB, about 12 seconds on a single slow answer, so plenty is
// outstanding when the switch comes. Without one the slow server must deliver everything, so 3 MiB
// keeps the run short.
INSTANTIATE_TEST_SUITE_P(Cases, SlowSources,
                         ::testing::Values(SlowCase{"WithACdnHost", u"127.0.0.3", 12 << 20},
                                           SlowCase{"WithAnEmptyCdnHost", u"", 3 << 20}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
