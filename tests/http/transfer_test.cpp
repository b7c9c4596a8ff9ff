/*
 * Feeds a CCurlHttp object header lines and body bytes by hand, with no network, and checks its
 * return values and what reaches the listener and the sink. Header blocks arrive as posted
 * messages, so the tests that look at them start the main thread dispatcher, feed lines, call
 * Drain and then read what Listener recorded. Status, sink and source are set directly as fields.
 */
#include <gtest/gtest.h>

#include <cstring>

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

// Dispatches queued messages until none is left; recorded blocks may be looked at only after this.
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
    t->m_status = 200;  // as if read from the status line
    // libcurl aborts a transfer when a header callback returns a count other than the one it was
    // given, so ignored lines must still report their full length.
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "  Content-Type :  text/plain  \r\n", "no colon here\r\n",
                             ": starts with colon\r\n", "X-A: 1\r\n", "X-A: 2\r\n", "\r\n"}) {
        EXPECT_EQ(Feed(*t, line), std::strlen(line));
    }
    Drain();
    ASSERT_EQ(listener.blocks.size(), 1u);
    const ProtoValue& headers = listener.blocks[0].second;
    EXPECT_EQ(listener.blocks[0].first, 200);
    // Six lines before the blank one leave two names, because the second X-A replaces the first.
    EXPECT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.get(u"Content-Type").string(), u"text/plain");
    EXPECT_EQ(headers.get(u"X-A").string(), u"2");
    CMainThreadDispatcher::Instance()->Shutdown();
}

TEST(Transfer, ErrorStatusPostsNullHeadersForEveryLineAndRefusesTheBody) {
    ASSERT_TRUE(CMainThreadDispatcher::Instance()->Start());
    Listener listener;
    CRefPtr<CCurlHttp> t(new CCurlHttp(&listener, nullptr));
    t->m_status = 404;
    t->m_sink = std::make_unique<OBufferStream>(16);
    Feed(*t, "Server: x\r\n");
    Feed(*t, "\r\n");
    std::string body(3000, 'e');
    // Returning 0 for 3000 bytes makes libcurl stop the transfer.
    EXPECT_EQ(t->OnRecieveBody(body.data(), body.size()), 0u);
    Drain();
    ASSERT_EQ(listener.blocks.size(), 2u);
    for (const auto& block : listener.blocks) {
        EXPECT_EQ(block.first, 404);
        EXPECT_TRUE(block.second.isNull());
    }
    CMainThreadDispatcher::Instance()->Shutdown();
}

TEST(Transfer, BodyGoesToTheSinkUntilDetached) {
    Listener listener;
    CRefPtr<CCurlHttp> t(new CCurlHttp(&listener, nullptr));
    t->m_status = 200;
    // m_sink owns the stream; the raw pointer serves only to look inside while t holds it.
    auto* sink = new OBufferStream(16);
    t->m_sink.reset(sink);
    EXPECT_EQ(CCurlHttp::WriteFunction(const_cast<char*>("abc"), 1, 3, t.get()), 3u);
    EXPECT_EQ(sink->View(), "abc");
    t->Detach();
    // After Detach the callbacks take nothing, which tells libcurl to give up.
    EXPECT_EQ(CCurlHttp::WriteFunction(const_cast<char*>("def"), 1, 3, t.get()), 0u);
    EXPECT_EQ(CCurlHttp::HeaderFunction(const_cast<char*>("A: b\r\n"), 1, 6, t.get()), 0u);
}

TEST(Transfer, EmptyRequestBodySuppliesNothing) {
    Listener listener;
    CRefPtr<CCurlHttp> t(new CCurlHttp(&listener, nullptr));
    t->m_source = std::make_unique<IBufferStream>(std::string());
    char buffer[16];
    EXPECT_EQ(CCurlHttp::ReadFunction(buffer, 1, sizeof(buffer), t.get()), 0u);
    t->m_source = std::make_unique<IBufferStream>(std::string("hello"));
    t->m_bodySize = 5;
    EXPECT_EQ(CCurlHttp::ReadFunction(buffer, 1, sizeof(buffer), t.get()), 5u);
    // All five bytes went out in the call before, so 0 now marks the end of the body.
    EXPECT_EQ(CCurlHttp::ReadFunction(buffer, 1, sizeof(buffer), t.get()), 0u);
}
