#include <gtest/gtest.h>

#include "commonlib/http/HttpBase.h"

namespace {
// A request that never reaches the network.
struct Request : CHttpBase {
    void Done(int32_t, int32_t) override {}
    using CHttpBase::NoteResult;
    using CHttpBase::SetRange;
    using CHttpBase::SetUrl;
};
}  // namespace

TEST(HttpRequest, RangeText) {
    struct Case {
        uint64_t start, end;
        std::string text;
    } cases[] = {{100, 0, "100-"}, {0, 0, ""}, {0, 499, "0-499"},
                 {500, 100, ""},   {7, 7, ""}, {5000000000ull, 5000000999ull, "5000000000-5000000999"}};
    for (const auto& c : cases) {
        Request r;
        r.SetRange(c.start, c.end);
        EXPECT_EQ(r.RangeText(), c.text) << c.start << "-" << c.end;
    }
}

TEST(HttpRequest, QueryIsJoinedWithTheRightSeparator) {
    struct Case {
        std::u16string url, query, full;
    } cases[] = {
        {u"http://h/p", u"a=1", u"http://h/p?a=1"},  {u"http://h/p?x=2", u"a=1", u"http://h/p?x=2&a=1"},
        {u"http://h/p?", u"a=1", u"http://h/p?a=1"}, {u"http://h/p?x=2&", u"a=1", u"http://h/p?x=2&a=1"},
        {u"http://h/p", u"", u"http://h/p"},
    };
    for (const auto& c : cases) {
        Request r;
        r.SetUrl(c.url);
        r.SetQuery(c.query);
        EXPECT_EQ(r.FullUrl(), c.full);
    }
}

// The pin names the URL's own host and port (from its authority), so a redirect
// elsewhere is not sent to the pinned address.
TEST(HttpRequest, APinMatchesOnlyTheUrlsOwnHostAndPort) {
    const struct {
        const char16_t* url;
        const char16_t* address;
        uint16_t port;
        const char* entry;
    } cases[] = {
        {u"https://cdn.example/x", u"10.0.0.1", 443, "cdn.example:443:10.0.0.1:443"},
        {u"http://cdn.example/d?t=10:20", u"10.0.0.1", 80, "cdn.example:80:10.0.0.1:80"},
        {u"http://user:pass@cdn.example/x", u"10.0.0.1", 80, "cdn.example:80:10.0.0.1:80"},
        {u"http://cdn.example:8080/x", u"::1", 8080, "cdn.example:8080:[::1]:8080"},
        {u"http://[2001:db8::7]:81/x", u"10.0.0.2", 81, "[2001:db8::7]:81:10.0.0.2:81"},
    };
    for (const auto& c : cases) {
        Request r;
        r.SetUrl(c.url);
        r.SetIP(c.address, c.port);
        EXPECT_EQ(r.ConnectTo(), std::vector<std::string>{c.entry}) << c.entry;
    }
}

TEST(HttpRequest, SetIpAndRedirectClearIt) {
    Request r;
    r.SetUrl(u"https://cdn.example/x");
    r.SetIP(u"10.0.0.1", 443);
    EXPECT_EQ(r.ConnectTo(), std::vector<std::string>{"cdn.example:443:10.0.0.1:443"});
    r.OnHeaders(200, ProtoValue());
    EXPECT_EQ(r.ConnectTo().size(), 1u);
    r.OnHeaders(302, ProtoValue());
    EXPECT_TRUE(r.ConnectTo().empty());
    EXPECT_TRUE(r.WasRedirected());
    r.SetIP(u"10.0.0.1", 443);
    r.SetIP(u"", 80);
    EXPECT_TRUE(r.ConnectTo().empty());
}

TEST(HttpRequest, StartTwiceIsRefused) {
    Request r;
    EXPECT_EQ(r.Start(), (HttpResult{}));
    EXPECT_EQ(r.StartCount(), 1);
    EXPECT_EQ(r.RequestState(), HttpState::Requesting);
    EXPECT_EQ(r.Start(), (HttpResult{kErrorTypeUser, -1}));
    EXPECT_EQ(r.StartCount(), 1);
    r.Stop();
    EXPECT_FALSE(r.IsStarted());
    EXPECT_EQ(r.RequestState(), HttpState::Idle);
}

TEST(HttpRequest, ClassifyResultTakesTheFirstFailingCategory) {
    using Members = std::vector<std::pair<const char16_t*, int>>;
    struct Case {
        Members result;
        HttpResult expected;
    } cases[] = {
        {{}, {}},
        {{{u"http", 200}, {u"curl", 0}}, {}},
        {{{u"http", 404}, {u"curl", 23}}, {kErrorTypeHttp, 404}},
        {{{u"http", 200}, {u"curl", 28}}, {kErrorTypeCurl, 28}},
        {{{u"sys", 112}, {u"http", 500}, {u"curl", 23}}, {kErrorTypeSys, 112}},
        {{{u"user", 3002}, {u"http", 404}}, {kErrorTypeUser, 3002}},
        {{{u"sys", 0}, {u"user", 0}, {u"http", 99}}, {kErrorTypeHttp, 99}},
    };
    for (auto& c : cases) {
        Request r;
        for (auto [name, code] : c.result) {
            r.NoteResult(name, code);
        }
        EXPECT_EQ(r.ClassifyResult(), c.expected);
    }
}
