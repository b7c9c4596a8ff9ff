#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/http/CurlHttp.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/Encoding.h"
#include "tests/download/RawHttpServer.h"
#include "tests/http/HttpTestLoop.h"
#include "tests/support/Environment.h"
#include "tests/support/LocalServers.h"
#include "tests/support/LoopbackAcceptLoop.h"
#include "tests/support/ProxyEnvironment.h"

namespace {

// Records the header blocks a transfer posts.
struct Listener : CurlListener {
    std::vector<std::pair<int32_t, ProtoValue>> blocks;
    void OnDone(const CRefPtr<CCurlBase>&, int32_t) override {}
    void OnRecvBytes(const CRefPtr<CCurlBase>&, uint32_t) override {}
    void OnSendBytes(const CRefPtr<CCurlBase>&, uint32_t) override {}
    void OnHeaders(const CRefPtr<CCurlBase>&, int32_t status, const ProtoValue& headers) override {
        blocks.emplace_back(status, headers);
    }
    void OnRemoved(const CRefPtr<CCurlBase>&, int32_t) override {}
    void OnAdded(const CRefPtr<CCurlBase>&, int32_t) override {}
};

// An HTTP proxy on loopback that tunnels each CONNECT to the port it names on
// 127.0.0.1, answering it with a status and a field of its own.
class ConnectProxy {
public:
    int Port() const { return m_loop.Port(); }
    int Tunnels() const { return m_tunnels.load(); }

private:
    void Tunnel(tcp::Socket client) {
        std::string request;
        if (!tcp::ReceiveHead(client, &request)) {
            return;
        }
        unsigned port = 0;
        if (std::sscanf(request.c_str(), "CONNECT %*[^:]:%u", &port) != 1) {
            return;
        }
        const tcp::Socket server = tcp::Connect("127.0.0.1", static_cast<int>(port));
        if (server == tcp::kNone) {
            return;
        }
        ++m_tunnels;
        const auto stopping = [this] { return m_loop.Stopping(); };
        const std::string established = "HTTP/1.1 200 Connection established\r\nX-Proxy: here\r\n\r\n";
        tcp::SendAll(client, established.data(), established.size(), stopping);
        const std::vector<tcp::Socket> ends{client, server};
        std::vector<bool> readable;
        char buffer[16384];
        for (bool closed = false; !closed && !m_loop.Stopping() && tcp::WaitReadable(ends, &readable, 20);) {
            for (size_t i = 0; i < ends.size() && !closed; ++i) {
                if (readable[i]) {
                    const long n = tcp::Receive(ends[i], buffer, sizeof(buffer));
                    closed = n <= 0 || !tcp::SendAll(ends[1 - i], buffer, static_cast<size_t>(n), stopping);
                }
            }
        }
        tcp::Close(server);
    }

    std::atomic<int> m_tunnels{0};
    LoopbackAcceptLoop m_loop{[this](tcp::Socket client) { Tunnel(client); }};
};

}  // namespace

// Through real transfers: libcurl parses each response, and the transfer posts one
// block per response with that response's own fields.
class Hops : public ::testing::Test {
protected:
    // Keeps the fields: a command without an answer check posts the status alone.
    static HttpResult TakeAll(const std::string&, const ProtoValue&, const std::string&) { return {}; }
    HttpTestLoop loop;
    CommandOutcome outcome;
    RecordingCommand command;
    bool Run(const std::string& url) {
        command.SetAnswerCheck(&TakeAll);
        command.SetRetryLimit(0);
        return command.Get(FromUtf8(url), &CommandOutcome::Callback, &outcome, false) &&
               loop.RunUntil([this] { return outcome.calls > 0; }, 20000);
    }
    std::vector<int32_t> Statuses() const {
        std::vector<int32_t> statuses;
        for (const auto& block : command.headerBlocks) {
            statuses.push_back(block.first);
        }
        return statuses;
    }
};

TEST_F(Hops, EachResponsePostsItsOwnFieldsAndARepeatedNameKeepsEveryValue) {
    RawHttpServer origin([](uint64_t, uint64_t) {
        return RawAnswer(200, "content-length: 10\r\nX-A:  1 \r\nx-a: 2\r\n", "0123456789");
    });
    const std::string target = origin.Url("/final");
    RawHttpServer mirror([&target](uint64_t, uint64_t) {
        return RawAnswer(302,
                         "Location: " + target +
                             "\r\nContent-Length: 5\r\nContent-Encoding: gzip\r\n"
                             "X-Signature-Ed25519: c2lnbmVk\r\n",
                         "12345");
    });
    ASSERT_TRUE(Run(mirror.Url("/start")));
    EXPECT_EQ((HttpResult{outcome.type, outcome.code}), HttpResult{});
    EXPECT_EQ(outcome.body, "0123456789");
    ASSERT_EQ(Statuses(), (std::vector<int32_t>{302, 200}));
    EXPECT_EQ(HeaderCount(command.headerBlocks[0].second, u"location"), 1);
    const ProtoValue& last = command.headerBlocks[1].second;
    for (const char16_t* leaked : {u"Location", u"Content-Encoding", u"X-Signature-Ed25519"}) {
        EXPECT_EQ(HeaderCount(last, leaked), 0) << ToUtf8(leaked);
    }
    std::u16string length;
    EXPECT_EQ(HeaderCount(last, u"Content-Length", &length), 1);
    EXPECT_EQ(length, u"10");
    std::u16string lastA;
    EXPECT_EQ(HeaderCount(last, u"x-A", &lastA), 2);
    EXPECT_EQ(lastA, u"2");
    ASSERT_EQ(last.get(u"X-A").type(), ProtoValue::Array);
    EXPECT_EQ(last.get(u"X-A")[0].string(), u"1");  // trimmed
}

// With a proxy from the environment, libcurl tunnels HTTPS through CONNECT; the
// proxy's answer to it is not the server's and never reaches the header blocks.
TEST_F(Hops, AProxysConnectAnswerIsNotTheServers) {
    NginxServer nginx(NginxServer::Options{true, ""});
    nginx.Put("via-proxy.txt", "tunnelled");
    SetHttpExtraCaBundle(TestCertificates::Get().caFile);
    ConnectProxy proxy;
    SetEnvironmentVariableForTest("https_proxy",
                                  ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str());
    const bool ran = Run(nginx.BaseUrl() + "/via-proxy.txt");
    DropProxyEnvironment();
    SetHttpExtraCaBundle("");
    ASSERT_TRUE(ran);
    EXPECT_EQ(proxy.Tunnels(), 1);
    EXPECT_EQ((HttpResult{outcome.type, outcome.code}), HttpResult{});
    EXPECT_EQ(outcome.body, "tunnelled");
    ASSERT_EQ(Statuses(), std::vector<int32_t>{200});
    EXPECT_EQ(HeaderCount(command.headerBlocks[0].second, u"X-Proxy"), 0);
}

struct InterimCase {
    const char* what;
    std::string answer;
    std::vector<int32_t> blockStatuses;
    HttpResult result;
    std::string body;
};

class Interim : public Hops, public ::testing::WithParamInterface<InterimCase> {};

TEST_P(Interim, ResponsesLeaveTheStatusAndFieldsToTheFinalOne) {
    const InterimCase& c = GetParam();
    RawHttpServer server([&c](uint64_t, uint64_t) { return c.answer; });
    ASSERT_TRUE(Run(server.Url("/x")));
    EXPECT_EQ(Statuses(), c.blockStatuses);
    for (const auto& block : command.headerBlocks) {
        EXPECT_EQ(HeaderCount(block.second, u"Link"), 0);
    }
    EXPECT_EQ((HttpResult{outcome.type, outcome.code}), c.result);
    EXPECT_EQ(outcome.body, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Interim,
    ::testing::Values(InterimCase{"EarlyHintsThenNotFound",
                                  "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n" +
                                      RawAnswer(404, "Content-Length: 4\r\n", "gone"),
                                  {404},
                                  {kErrorTypeHttp, 404},
                                  ""},
                      InterimCase{"ContinueThenAServerError",
                                  "HTTP/1.1 100 Continue\r\n\r\n" +
                                      RawAnswer(500, "Server: x\r\nContent-Length: 4\r\n", "oops"),
                                  {500},
                                  {kErrorTypeHttp, 500},
                                  ""},
                      InterimCase{"ContinueThenSuccess",
                                  "HTTP/1.1 100 Continue\r\nLink: </b>\r\n\r\n" +
                                      RawAnswer(200, "A: 1\r\nContent-Length: 4\r\n", "body"),
                                  {200},
                                  {},
                                  "body"}),
    [](const auto& row) { return std::string(row.param.what); });

TEST(Transfer, NoBodyIsTakenBeforeAStatusNorAnythingOnceDetached) {
    Listener listener;
    CRefPtr<CCurlHttp> t(new CCurlHttp(&listener, nullptr));
    auto* sink = new OBufferStream(16);
    t->SetSink(std::unique_ptr<OBaseStream>(sink));
    // Without a handle there is no status libcurl took, so no byte counts as the answer's.
    const char status[] = "HTTP/1.1 200 OK\r\n";
    EXPECT_EQ(CCurlHttp::HeaderFunction(const_cast<char*>(status), 1, sizeof(status) - 1, t.get()),
              sizeof(status) - 1);
    EXPECT_EQ(CCurlHttp::WriteFunction(const_cast<char*>("abc"), 1, 3, t.get()), 0u);
    EXPECT_EQ(sink->View(), "");
    t->Detach();
    EXPECT_EQ(CCurlHttp::WriteFunction(const_cast<char*>("def"), 1, 3, t.get()), 0u);
    EXPECT_EQ(CCurlHttp::HeaderFunction(const_cast<char*>("A: b\r\n"), 1, 6, t.get()), 0u);
}

TEST(Transfer, EmptyRequestBodySuppliesNothing) {
    Listener listener;
    CRefPtr<CCurlHttp> t(new CCurlHttp(&listener, nullptr));
    t->SetSource(std::make_unique<IBufferStream>(std::string()));
    char buffer[16];
    EXPECT_EQ(CCurlHttp::ReadFunction(buffer, 1, sizeof(buffer), t.get()), 0u);
    t->SetSource(std::make_unique<IBufferStream>(std::string("hello")));
    t->SetBodySize(5);
    EXPECT_EQ(CCurlHttp::ReadFunction(buffer, 1, sizeof(buffer), t.get()), 5u);
    EXPECT_EQ(CCurlHttp::ReadFunction(buffer, 1, sizeof(buffer), t.get()), 0u);
}
