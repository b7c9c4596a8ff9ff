#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commonlib/http/CurlHttp.h"
#include "commonlib/thread/MainThreadTask.h"
#include "platform/Message.h"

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

void Drain() {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, platform::PM_REMOVE)) {
        platform::DispatchMessage(&msg);
    }
}

size_t Feed(CCurlHttp& t, const std::string& line) {
    return t.OnRecieveHeader(line.data(), line.size());
}

}  // namespace

TEST(Transfer, HeaderLinesAreTrimmedAndOddLinesIgnored) {
    ASSERT_TRUE(CMainThreadDispatcher::Instance()->Start());
    Listener listener;
    CRefPtr<CCurlHttp> t(new CCurlHttp(&listener, nullptr));
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "  Content-Type :  text/plain  \r\n", "no colon here\r\n",
                             ": starts with colon\r\n", "X-A: 1\r\n", "X-A: 2\r\n", "\r\n"}) {
        EXPECT_EQ(Feed(*t, line), std::strlen(line));
    }
    Drain();
    ASSERT_EQ(listener.blocks.size(), 1u);
    const ProtoValue& headers = listener.blocks[0].second;
    EXPECT_EQ(listener.blocks[0].first, 200);
    EXPECT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.get(u"Content-Type").string(), u"text/plain");
    EXPECT_EQ(headers.get(u"X-A").string(), u"2");
    CMainThreadDispatcher::Instance()->Shutdown();
}

TEST(Transfer, RedirectBlocksCarryTheFieldsOnlyForOwnersThatKeepThem) {
    struct Case {
        bool keep;
        std::vector<int32_t> statuses;
        std::vector<std::u16string> lastFields;  // of the final block; the later one replaces a repeated name
    };
    const Case cases[] = {
        {true, {301, 200}, {u"Location", u"Content-Length"}},
        {false, {301, 200}, {}},
    };
    ASSERT_TRUE(CMainThreadDispatcher::Instance()->Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep ? "fields kept" : "status only");
        Listener listener;
        CRefPtr<CCurlHttp> t(new CCurlHttp(&listener, nullptr));
        t->SetKeepHeaderFields(c.keep);
        for (const char* line : {"HTTP/1.1 301 Moved Permanently\r\n", "Location: /new.txt\r\n", "\r\n",
                                 "HTTP/1.1 200 OK\r\n", "Content-Length: 10\r\n", "\r\n"}) {
            Feed(*t, line);
        }
        Drain();
        std::vector<int32_t> statuses;
        for (const auto& block : listener.blocks) {
            statuses.push_back(block.first);
        }
        EXPECT_EQ(statuses, c.statuses);
        ASSERT_FALSE(listener.blocks.empty());
        const ProtoValue& last = listener.blocks.back().second;
        EXPECT_EQ(last.isNull() ? 0u : last.size(), c.lastFields.size());
        for (const std::u16string& name : c.lastFields) {
            EXPECT_TRUE(last.has(name));
        }
    }
    CMainThreadDispatcher::Instance()->Shutdown();
}

TEST(Transfer, ErrorStatusPostsNullHeadersForEveryLineAndRefusesTheBody) {
    ASSERT_TRUE(CMainThreadDispatcher::Instance()->Start());
    Listener listener;
    CRefPtr<CCurlHttp> t(new CCurlHttp(&listener, nullptr));
    t->SetSink(std::make_unique<OBufferStream>(16));
    Feed(*t, "HTTP/1.1 404 Not Found\r\n");
    Feed(*t, "Server: x\r\n");
    Feed(*t, "\r\n");
    EXPECT_EQ(t->Status(), 404);
    std::string body(3000, 'e');
    EXPECT_EQ(t->OnRecieveBody(body.data(), body.size()), 0u);
    Drain();
    ASSERT_EQ(listener.blocks.size(), 3u);  // the status line, the field and the blank line
    for (const auto& block : listener.blocks) {
        EXPECT_EQ(block.first, 404);
        EXPECT_TRUE(block.second.isNull());
    }
    CMainThreadDispatcher::Instance()->Shutdown();
}

TEST(Transfer, InterimResponsesLeaveTheStatusToTheFinalOne) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<int32_t> blockStatuses;
        bool bodyTaken;
    };
    const Case cases[] = {
        {"early hints, then not found",
         {"HTTP/1.1 103 Early Hints\r\n", "Link: </a.css>; rel=preload\r\n", "\r\n",
          "HTTP/1.1 404 Not Found\r\n", "\r\n"},
         {404, 404},
         false},
        {"continue, then a server error",
         {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 500 Internal Server Error\r\n", "Server: x\r\n",
          "\r\n"},
         {500, 500, 500},
         false},
        {"continue, then success",
         {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n"},
         {200},
         true},
    };
    ASSERT_TRUE(CMainThreadDispatcher::Instance()->Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listener listener;
        CRefPtr<CCurlHttp> t(new CCurlHttp(&listener, nullptr));
        t->SetSink(std::make_unique<OBufferStream>(16));
        for (const std::string& line : c.lines) {
            EXPECT_EQ(Feed(*t, line), line.size());
        }
        EXPECT_EQ(t->OnRecieveBody("body", 4), c.bodyTaken ? 4u : 0u);
        Drain();
        std::vector<int32_t> statuses;
        for (const auto& block : listener.blocks) {
            statuses.push_back(block.first);
            EXPECT_FALSE(block.second.has(u"Link"));
        }
        EXPECT_EQ(statuses, c.blockStatuses);
    }
    CMainThreadDispatcher::Instance()->Shutdown();
}

TEST(Transfer, BodyGoesToTheSinkUntilDetached) {
    Listener listener;
    CRefPtr<CCurlHttp> t(new CCurlHttp(&listener, nullptr));
    auto* sink = new OBufferStream(16);
    t->SetSink(std::unique_ptr<OBaseStream>(sink));
    const char status[] = "HTTP/1.1 200 OK\r\n";
    EXPECT_EQ(CCurlHttp::HeaderFunction(const_cast<char*>(status), 1, sizeof(status) - 1, t.get()),
              sizeof(status) - 1);
    EXPECT_EQ(CCurlHttp::WriteFunction(const_cast<char*>("abc"), 1, 3, t.get()), 3u);
    EXPECT_EQ(sink->View(), "abc");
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
