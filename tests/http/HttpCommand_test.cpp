/*
 * Checks how an HTTP command ends: what its callback receives, how many attempts it makes, and in
 * what order it moves between alternate URLs, spare addresses and the name look-up. A typical test
 * starts a local server or picks a loopback port where nothing listens, starts a command with a
 * callback and an outcome pointer, and runs the loop until the callback has filled that outcome.
 * Transfers run on a thread of their own, so the tests that advance the clock first wait for a
 * sign that the request got far enough. Resolver settings and the extra CA bundle are set through
 * free functions, not per command, so they have to be in place before a command starts.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/DNSThread.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/MD5.h"
#include "tests/download/RawHttpServer.h"
#include "tests/http/FaultServer.h"
#include "tests/http/HttpTestLoop.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestEngineClock.h"

namespace {

std::u16string U(const std::string& s) {
    return FromUtf8(s);
}

// Whether the libcurl of this build has the scheme at all.
bool LibcurlSpeaks(const char* scheme) {
    // The protocols array carries no count; a null pointer ends it.
    for (const char* const* known = curl_version_info(CURLVERSION_NOW)->protocols; *known != nullptr;
         ++known) {
        if (std::string(*known) == scheme) {
            return true;
        }
    }
    return false;
}

// Counts by plain text search in the access log. The spaces around the path keep "/missing" from
// also matching "/missing2" or "/a/missing", and mean that a request with a query string is not
// counted. Moving on by one character after a match is enough to get past it.
int CountRequests(const NginxServer& server, const std::string& path) {
    std::string log = server.AccessLog();
    int count = 0;
    for (size_t pos = 0; (pos = log.find(" " + path + " ", pos)) != std::string::npos; ++pos) {
        ++count;
    }
    return count;
}

// Name look-ups go to a loopback port where nothing answers: every fresh look-up fails.
void SilenceResolvers() {
    DnsServerSettings settings;
    settings.publicResolvers = {"127.0.0.1"};
    settings.port = static_cast<uint16_t>(FreeLoopbackPort());
    SetDnsServerSettings(settings);
}

// The loop and the outcome are fixture members, so they outlive the commands declared inside a
// test body. The outcome pointer given to such a command therefore stays valid until the command
// is destroyed.
class Command : public ::testing::Test {
protected:
    void SetUp() override { SilenceResolvers(); }
    HttpTestLoop loop;
    CommandOutcome outcome;
    // Returns as soon as one callback has been counted. A test that runs several commands in turn
    // must reset the outcome before each, or the count left by the previous one ends the wait at
    // once.
    bool Finish(int timeoutMs = 20000) {
        return loop.RunUntil([this] { return outcome.calls > 0; }, timeoutMs);
    }
};

}  // namespace

TEST_F(Command, GetDeliversTheBodyOnce) {
    NginxServer nginx;
    nginx.Put("ten.txt", "0123456789");
    CHttpCommand command;
    ASSERT_TRUE(command.Get(U(nginx.BaseUrl() + "/ten.txt"), &CommandOutcome::Callback, &outcome, false));
    ASSERT_TRUE(Finish());
    // Finish stops at the first callback, so a duplicate could show up only in a further wait. The
    // condition is never true, which makes this run its full 100 ms.
    loop.RunUntil([] { return false; }, 100);  // no second call follows
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.body, "0123456789");
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(outcome.code, 0);
}

TEST_F(Command, ABodyAsLongAsTheLimitArrivesIntact) {
    NginxServer nginx;
    // Exactly the limit, so the limit itself must still be accepted; the next test sends one byte
    // more. The fixed seed gives the same bytes in each run, spread over all values, so zeros and
    // line breaks have to survive too.
    std::string data(kMaxCommandAnswerBytes, '\0');
    std::mt19937 rng(7);
    for (char& c : data) {
        c = static_cast<char>(rng());
    }
    nginx.Put("big.bin", data);
    CHttpCommand command;
    ASSERT_TRUE(command.Get(U(nginx.BaseUrl() + "/big.bin"), &CommandOutcome::Callback, &outcome, false));
    ASSERT_TRUE(Finish());
    EXPECT_EQ(outcome.type, 0);
    ASSERT_EQ(outcome.body.size(), data.size());
    // Comparing digests keeps a mismatch from printing two whole bodies.
    EXPECT_EQ(MD5(outcome.body.data(), outcome.body.size()).hex_digest(),
              MD5(data.data(), data.size()).hex_digest());
}

// Past the limit the answer fails before its excess is held: at once when its length
// announces it, else as the body passes the limit.
TEST_F(Command, AnAnswerLongerThanTheLimitFailsItsUrl) {
    // The smallest body that breaks the limit. Both cases send just this much; the first merely
    // announces 536870912 bytes (512 * 1024 * 1024), so its header alone is enough to refuse it.
    const std::string pastTheLimit(kMaxCommandAnswerBytes + 1, 'x');
    const struct {
        const char* what;
        std::string answer;
    } cases[] = {
        {"announced as 512 MiB",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 536870912\r\n\r\n" + pastTheLimit},
        {"without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + pastTheLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawHttpServer server([&c](uint64_t, uint64_t) { return c.answer; });
        NginxServer nginx;
        nginx.Put("small.txt", "small");
        RecordingCommand command;
        // Without this the second case would see the call counted in the first, and Finish would
        // return before anything had arrived.
        outcome = {};
        const std::string huge = server.Url("/huge");
        const std::string small = nginx.BaseUrl() + "/small.txt";
        // The huge URL comes first in the list and is also the main URL. A refused connection
        // would be given two attempts before the next URL, making three in all; the two expected
        // here show that an oversized answer is not asked for again.
        ASSERT_TRUE(command.GetWithAlternates(U(huge + ";" + small), U(huge), &CommandOutcome::Callback,
                                              &outcome, false, u""));
        ASSERT_TRUE(Finish());
        // Not retried at its URL; the next one answers.
        ASSERT_EQ(command.attempts.size(), 2u);
        EXPECT_EQ(command.attempts[1].url, U(small));
        EXPECT_EQ(outcome.type, 0);
        EXPECT_EQ(outcome.body, "small");
    }
    // With no other URL to move on to, the size error itself reaches the callback, with an empty
    // body instead of the part received so far.
    RawHttpServer server([&](uint64_t, uint64_t) { return cases[0].answer; });
    RecordingCommand command;
    outcome = {};
    ASSERT_TRUE(command.Get(U(server.Url("/huge")), &CommandOutcome::Callback, &outcome, false));
    ASSERT_TRUE(Finish());
    EXPECT_EQ((HttpResult{outcome.type, outcome.code}),
              (HttpResult{kErrorTypeUser, kUserErrorAnswerTooLarge}));
    EXPECT_EQ(outcome.body, "");
    EXPECT_EQ(command.attempts.size(), 1u);
}

// An address leaves nothing to look up, so the 404 ends the command at once. The attempts are
// counted on both sides: by the command and in the server's log.
TEST_F(Command, NotFoundOnAnAddressUrlIsOneAttemptWithTheStatus) {
    NginxServer nginx;
    RecordingCommand command;
    ASSERT_TRUE(command.Get(U(nginx.BaseUrl() + "/missing"), &CommandOutcome::Callback, &outcome, false));
    ASSERT_TRUE(Finish());
    EXPECT_EQ(outcome.type, kErrorTypeHttp);
    EXPECT_EQ(outcome.code, 404);
    EXPECT_EQ(outcome.body, "");
    EXPECT_EQ(command.attempts.size(), 1u);
    EXPECT_EQ(CountRequests(nginx, "/missing"), 1);
}

TEST_F(Command, NotFoundOnANameGoesStraightToTheLookUp) {
    NginxServer nginx;
    RecordingCommand command;
    std::string url = "http://localhost:" + std::to_string(nginx.Port()) + "/missing";
    ASSERT_TRUE(command.Get(U(url), &CommandOutcome::Callback, &outcome, false));
    ASSERT_TRUE(Finish());
    // No retry of the same URL; the failed look-up ends it with the status.
    EXPECT_EQ(command.attempts.size(), 1u);
    EXPECT_TRUE(command.HasLookedUp());
    // The look-up fails as well, but what gets reported is the HTTP status that led to it.
    EXPECT_EQ(outcome.type, kErrorTypeHttp);
    EXPECT_EQ(outcome.code, 404);
}

TEST_F(Command, AFinalRedirectWithoutALocationIsAFailedAnswer) {
    RawHttpServer server([](uint64_t, uint64_t) { return RawAnswer(302, "Content-Length: 4\r\n", "body"); });
    RecordingCommand command;
    ASSERT_TRUE(command.Get(U(server.Url("/cfg")), &CommandOutcome::Callback, &outcome, false));
    ASSERT_TRUE(Finish());
    // With no Location there is nowhere to go, so 302 is the final status. It counts as an error
    // although it is below 400, and the four bytes of its body are withheld.
    EXPECT_EQ((HttpResult{outcome.type, outcome.code}), (HttpResult{kErrorTypeHttp, 302}));
    EXPECT_EQ(outcome.body, "");
}

// A pinned address stands in for the URL's own host and port only: where a redirect
// leads, the transfer goes by itself. Two servers share one port on two addresses.
TEST_F(Command, APinnedAddressDoesNotCaptureWhereARedirectLeads) {
    // The port is picked up front because both servers must listen on it and the second one's
    // configuration has to name it in its redirect.
    const int port = FreeLoopbackPort();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    NginxServer first(NginxServer::Options{false,
                                           "location = /final { return 200 'from 127.0.0.1'; }\n"
                                           "location = /start { return 404; }\n",
                                           "127.0.0.1", port});
    NginxServer second(NginxServer::Options{false,
                                            "location = /start { return 302 " + origin +
                                                "/final; }\n"
                                                "location = /final { return 200 'from 127.0.0.2'; }\n",
                                            "127.0.0.2", port});
    RecordingCommand command;
    // The URL's own host answers 404, so the spare address is asked next.
    const std::string url = "http://localhost:" + std::to_string(port) + "/start";
    ASSERT_TRUE(
        command.GetWithAlternates(u"", U(url), &CommandOutcome::Callback, &outcome, false, u"127.0.0.2"));
    ASSERT_TRUE(Finish());
    ASSERT_EQ(command.attempts.size(), 2u);
    // The entry has libcurl's connect-to form, host:port:connect-host:connect-port. Its first half
    // limits it to requests for localhost on this port.
    EXPECT_EQ(command.attempts[1].connectTo, std::vector<std::string>{"localhost:" + std::to_string(port) +
                                                                      ":127.0.0.2:" + std::to_string(port)});
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(outcome.body, "from 127.0.0.1");
}

// libcurl refuses a reply that is no HTTP (code 1, as for a refused scheme): not worth
// asking that URL again, but the next URL is still asked.
TEST_F(Command, AReplyThatIsNoHttpMovesOnToTheNextUrl) {
    RawHttpServer garbage([](uint64_t, uint64_t) { return std::string("SSH-2.0-garbage\r\n\r\nnot http"); });
    NginxServer nginx;
    nginx.Put("a.txt", "second url");
    RecordingCommand command;
    const std::string first = garbage.Url("/a.txt");
    const std::string second = nginx.BaseUrl() + "/a.txt";
    ASSERT_TRUE(command.GetWithAlternates(U(first + ";" + second), U(first), &CommandOutcome::Callback,
                                          &outcome, false, u""));
    ASSERT_TRUE(Finish());
    ASSERT_EQ(command.attempts.size(), 2u);
    // Counted at the server as well: the garbage reply was fetched once, where a refused
    // connection would have been tried twice before moving on.
    EXPECT_EQ(garbage.Connections(), 1);
    EXPECT_EQ(command.attempts[1].url, U(second));
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(outcome.body, "second url");
}

// Looked-up addresses are kept for being addresses, however short.
TEST_F(Command, LookedUpAddressesAreKeptForBeingAddresses) {
    // The look-up result is passed in by hand and the loop is not run, so the state checked below
    // is the one this call leaves behind.
    RecordingCommand command;
    const std::string url = "http://localhost:" + std::to_string(FreeLoopbackPort()) + "/x";
    ASSERT_TRUE(command.Get(U(url), &CommandOutcome::Callback, &outcome, false));
    // The answer of a look-up; the command waits out the retry delay before using it,
    // and is deleted before then.
    command.OnDNSResult(u"1.1.1.1;8.8.4.4;127.0.0.1;no.address.at.all;1.1.1;300.1.1.1;1.1.1.1.1",
                        u"localhost");
    EXPECT_EQ(command.Addresses(), (std::list<std::u16string>{u"1.1.1.1", u"8.8.4.4", u"127.0.0.1"}));
    EXPECT_EQ(command.RequestState(), HttpState::RetryWait);
}

TEST_F(Command, RedirectIsFollowedAndBothHeaderBlocksArrive) {
    NginxServer nginx(NginxServer::Options{false, "location = /old { return 301 /new.txt; }"});
    nginx.Put("new.txt", "moved here");
    RecordingCommand command;
    ASSERT_TRUE(command.Get(U(nginx.BaseUrl() + "/old"), &CommandOutcome::Callback, &outcome, false));
    ASSERT_TRUE(Finish());
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(outcome.body, "moved here");
    // The redirect is followed within the one command, and each response on the way reports its
    // own header block, the 301 before the 200.
    ASSERT_EQ(command.headerBlocks.size(), 2u);
    EXPECT_EQ(command.headerBlocks[0].first, 301);
    EXPECT_EQ(command.headerBlocks[1].first, 200);
    // A command reads the status alone, so no header line is parsed for it.
    for (const auto& block : command.headerBlocks) {
        EXPECT_TRUE(block.second.isNull());
    }
    EXPECT_TRUE(command.WasRedirected());
}

TEST_F(Command, HttpsNeedsTheTestAuthority) {
    NginxServer nginx(NginxServer::Options{true, ""});
    nginx.Put("secure.txt", "tls ok");
    std::string url = nginx.BaseUrl() + "/secure.txt";
    {
        // The server's certificate is signed by the test authority, which the client accepts only
        // while this bundle is set.
        SetHttpExtraCaBundle(TestCertificates::Get().caFile);
        CHttpCommand command;
        ASSERT_TRUE(command.Get(U(url), &CommandOutcome::Callback, &outcome, false));
        ASSERT_TRUE(Finish());
        EXPECT_EQ(outcome.type, 0);
        EXPECT_EQ(outcome.body, "tls ok");
    }
    {
        // Takes the authority away for the second half and leaves the setting empty for the tests
        // that follow.
        SetHttpExtraCaBundle("");
        outcome = {};
        RecordingCommand command;
        ASSERT_TRUE(command.Get(U(url), &CommandOutcome::Callback, &outcome, false));
        ASSERT_TRUE(Finish());
        EXPECT_EQ(outcome.type, kErrorTypeCurl);
        EXPECT_EQ(outcome.code, CURLE_PEER_FAILED_VERIFICATION);
        // A failed certificate check is retried like a connection error, up to the usual three
        // attempts.
        EXPECT_EQ(command.attempts.size(), 3u);
    }
}

TEST_F(Command, RefusedAddressUrlMakesThreeAttemptsHalfASecondApart) {
    RecordingCommand command;
    std::string url = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x";
    ASSERT_TRUE(command.Get(U(url), &CommandOutcome::Callback, &outcome, false));
    ASSERT_TRUE(Finish());
    EXPECT_EQ(outcome.type, kErrorTypeCurl);
    EXPECT_EQ(outcome.code, CURLE_COULDNT_CONNECT);
    ASSERT_EQ(command.attempts.size(), 3u);
    EXPECT_FALSE(command.HasLookedUp());  // an address URL has no look-up
    // Each retry waits out the delay; that the wait ends on the first timer tick after
    // it is the manager's arithmetic (HttpManager.RetryWaitDefersTheStartUntilTheDelayElapsed).
    for (size_t i = 1; i < command.attempts.size(); ++i) {
        // Only a lower bound is checked, because a busy machine can make the gap longer but not
        // shorter.
        EXPECT_GE(command.attempts[i].startMs - command.attempts[i - 1].startMs, 500u);
    }
}

TEST_F(Command, AlternatesSortHttpsFirstAndDropCopiesOfTheMainUrl) {
    NginxServer tls(NginxServer::Options{true, ""});
    tls.Put("a.txt", "from https");
    SetHttpExtraCaBundle(TestCertificates::Get().caFile);
    std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/a.txt";
    std::string secure = tls.BaseUrl() + "/a.txt";
    RecordingCommand command;
    // The list holds the refused URL twice, the https URL between the copies, and "ab", which is
    // no URL. What remains is the https URL, moved to the front, and one copy of the refused one.
    // The list is read before the loop runs, so it shows what the call itself built.
    ASSERT_TRUE(command.GetWithAlternates(U(refused + ";" + secure + ";" + refused + ";ab"), U(refused),
                                          &CommandOutcome::Callback, &outcome, false, u""));
    EXPECT_EQ(command.Urls(), (std::list<std::u16string>{U(secure), U(refused)}));
    ASSERT_TRUE(Finish());
    EXPECT_EQ(outcome.body, "from https");
    ASSERT_EQ(command.attempts.size(), 1u);
    EXPECT_EQ(command.attempts[0].url, U(secure));
    // The bundle setting outlives this test, so it is put back to empty.
    SetHttpExtraCaBundle("");
}

TEST_F(Command, AlternatesGetTwoAttemptsEachAndTheLastOneThree) {
    std::string a = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/a";
    std::string b = "http://127.0.0.2:" + std::to_string(FreeLoopbackPort()) + "/b";
    RecordingCommand command;
    ASSERT_TRUE(
        command.GetWithAlternates(U(a + ";" + b), U(a), &CommandOutcome::Callback, &outcome, false, u""));
    // Five attempts with a delay before each retry need more room than the default wait.
    ASSERT_TRUE(Finish(30000));
    std::vector<std::u16string> urls;
    for (const auto& attempt : command.attempts) {
        urls.push_back(attempt.url);
    }
    // A URL with another one behind it is left after two failures. The last has no successor and
    // gets the usual three attempts, which makes 2 + 3 = 5. Both hosts are addresses, so no
    // look-up follows.
    EXPECT_EQ(urls, (std::vector<std::u16string>{U(a), U(a), U(b), U(b), U(b)}));
    EXPECT_EQ(outcome.type, kErrorTypeCurl);
}

TEST_F(Command, SparesTakeThreeOfFiveThenTheLookUp) {
    int port = FreeLoopbackPort();
    std::u16string spares = u"127.0.0.11;127.0.0.12;127.0.0.13;127.0.0.14;127.0.0.15";
    RecordingCommand command;
    std::string url = "http://localhost:" + std::to_string(port) + "/x";
    ASSERT_TRUE(command.GetWithAlternates(u"", U(url), &CommandOutcome::Callback, &outcome, false, spares));
    // Copied before the loop runs, because the checks at the end need the choice as it stood
    // before the command worked through it. Which three of the five are taken is left open; they
    // must come from the list and differ from one another.
    std::vector<std::u16string> chosen(command.Addresses().begin(), command.Addresses().end());
    ASSERT_EQ(chosen.size(), 3u);
    auto all = SplitList(spares, true);
    for (const auto& ip : chosen) {
        EXPECT_NE(std::find(all.begin(), all.end(), ip), all.end());
        EXPECT_EQ(std::count(chosen.begin(), chosen.end(), ip), 1);
    }
    ASSERT_TRUE(Finish(40000));
    // Two attempts at the URL, then two per spare address forced through connect-to, then the look-up.
    ASSERT_EQ(command.attempts.size(), 8u);
    EXPECT_TRUE(command.attempts[0].connectTo.empty());
    EXPECT_TRUE(command.attempts[1].connectTo.empty());
    for (size_t i = 0; i < 3; ++i) {
        // Only the URL's own host and port go to the address.
        std::string expected =
            "localhost:" + std::to_string(port) + ":" + ToUtf8(chosen[i]) + ":" + std::to_string(port);
        for (size_t k = 0; k < 2; ++k) {
            // The first two attempts went to the URL itself, so address i owns attempts 2 + 2 * i
            // and the one after: for i = 1 these are attempts 4 and 5.
            const auto& attempt = command.attempts[2 + 2 * i + k];
            EXPECT_EQ(attempt.url, U(url));
            EXPECT_EQ(attempt.connectTo, std::vector<std::string>{expected});
        }
    }
    EXPECT_TRUE(command.HasLookedUp());
    EXPECT_EQ(outcome.type, kErrorTypeCurl);
    // The result of the last transfer is reported, not the failure of the look-up after it.
    EXPECT_EQ(outcome.code, CURLE_COULDNT_CONNECT);
}

TEST_F(Command, StallPastTheLimitFailsWithTheTimeOutCode) {
    FaultServer faults;
    RecordingCommand command;
    // The handler holds its answer for up to 30 s, longer than Finish waits, so the test can pass
    // only if the command's own limit ends the request. The clock here is the real one, hence the
    // short limit.
    command.SetTimeout(1000);  // instead of 20 s
    command.SetRetryLimit(0);  // one attempt
    ASSERT_TRUE(command.Get(U(faults.BaseUrl() + "/stall"), &CommandOutcome::Callback, &outcome, false));
    ASSERT_TRUE(Finish());
    EXPECT_EQ(outcome.type, kErrorTypeUser);
    EXPECT_EQ(outcome.code, kUserErrorTimeout);
    EXPECT_EQ(command.attempts.size(), 1u);
}

TEST_F(Command, HeadersRestartTheTimeLimit) {
    FaultServer faults;
    // These are real milliseconds, apart from the test clock. They leave a gap before the headers
    // in which the clock can be advanced, and a second gap before the body.
    faults.SetLateDelayMs(200);
    TestEngineClock clock(TestEngineClock::Mode::Still);
    RecordingCommand command;
    command.SetTimeout(60000);
    command.SetRetryLimit(0);  // a time-out ends the command
    ASSERT_TRUE(command.Get(U(faults.BaseUrl() + "/late"), &CommandOutcome::Callback, &outcome, false));
    // The limit must already be running when the clock jumps, or the ten seconds would not be
    // charged to the wait for the headers.
    ASSERT_TRUE(loop.RunUntil([&] { return command.IsTimeLimitRunning(); }, 5000));
    clock.Advance(10000);  // the wait for the headers uses 10 of the 60 s
    ASSERT_TRUE(loop.RunUntil([&] { return !command.headerBlocks.empty(); }, 5000));
    // Past the limit counted from the start, well within it counted from the headers.
    clock.Advance(50001);
    // The clock now stands 10000 + 50001 = 60001 ms after the start, one past the limit, but 50001
    // ms after the headers. Running the check directly makes sure that it sees this reading; a
    // limit still counted from the start would end the command here.
    CommandHttpMgr()->TimeoutCheck();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(outcome.type, 0);
    EXPECT_EQ(outcome.body, "late body");
    EXPECT_EQ(command.attempts.size(), 1u);
}

TEST_F(Command, TimeOutWhileTheBodyIsArrivingEndsWithTheTimeOutCode) {
    FaultServer faults;
    TestEngineClock clock(TestEngineClock::Mode::Still);
    RecordingCommand command;
    command.SetRetryLimit(0);
    command.SetAnswerLimit(uint64_t{1} << 30);  // the body must still be growing when the time runs out
    ASSERT_TRUE(command.Get(U(faults.BaseUrl() + "/stream"), &CommandOutcome::Callback, &outcome, false));
    // The sink keeps growing on the transfer thread while the check runs here.
    ASSERT_TRUE(loop.RunUntil(
        [&] { return !command.headerBlocks.empty() && faults.StreamedBytes() > (4 << 20); }, 10000));
    // More than 4 MiB have been handed over by now, at least 257 chunks of 16 KiB, so the body is
    // well under way. The clock stood still until this line, so the limit cannot have passed
    // earlier.
    clock.Advance(command.Timeout() + 1);
    CommandHttpMgr()->TimeoutCheck();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(outcome.type, kErrorTypeUser);
    EXPECT_EQ(outcome.code, kUserErrorTimeout);
    EXPECT_EQ(command.attempts.size(), 1u);
    faults.Release();
}

TEST_F(Command, TimeOutThenAFailedLookUpReportsTheTimeOut) {
    FaultServer faults;
    TestEngineClock clock(TestEngineClock::Mode::Still);
    RecordingCommand command;
    command.SetRetryLimit(0);
    // The name is needed for a look-up to follow the time-out; with the address in BaseUrl the
    // command would end without one.
    const std::string url = "http://localhost:" + std::to_string(faults.Port()) + "/stall";
    ASSERT_TRUE(command.Get(U(url), &CommandOutcome::Callback, &outcome, false));
    ASSERT_TRUE(
        loop.RunUntil([&] { return command.IsTimeLimitRunning() && faults.MaxConcurrent() >= 1; }, 5000));
    // Both signs were awaited: the limit is running in the command, and the request has reached
    // the handler. One millisecond past the limit is enough.
    clock.Advance(command.Timeout() + 1);
    CommandHttpMgr()->TimeoutCheck();
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(command.HasLookedUp());  // the silenced resolvers fail the look-up
    // The look-up failed last, yet the caller is told about the time-out that caused it.
    EXPECT_EQ(outcome.type, kErrorTypeUser);
    EXPECT_EQ(outcome.code, kUserErrorTimeout);
    EXPECT_EQ(command.attempts.size(), 1u);
}

TEST_F(Command, HeadersThenAStallStillTimeOut) {
    FaultServer faults;
    CHttpCommand command;
    // Headers restart the limit, but the silence after them counts again. The server sends no body
    // until it is released or 30 s pass, so the command must give up by itself after about one
    // second.
    command.SetTimeout(1000);
    command.SetRetryLimit(0);
    ASSERT_TRUE(
        command.Get(U(faults.BaseUrl() + "/hang-after-headers"), &CommandOutcome::Callback, &outcome, false));
    ASSERT_TRUE(Finish());
    EXPECT_EQ(outcome.type, kErrorTypeUser);
    EXPECT_EQ(outcome.code, kUserErrorTimeout);
}

// A post carries no user data, so its outcome has to live elsewhere.
CommandOutcome g_postOutcome;
// Checks that a null user pointer is passed through as null, then supplies the global outcome in
// its place. Being global, the outcome keeps its count between tests, so each post test that uses
// it resets it first.
void PostCallback(void* userData, const std::string& body, int32_t type, int32_t code) {
    EXPECT_EQ(userData, nullptr);
    CommandOutcome::Callback(&g_postOutcome, body, type, code);
}

TEST_F(Command, PostSendsItsBody) {
    FaultServer faults;
    CHttpCommand command;
    // The two Chinese characters take six bytes in UTF-8. A length counted in characters would cut
    // the body short, and the comparison with the echo would show it.
    std::string body = "{\"event\":\"install\",\"text\":\"安装\"}";
    g_postOutcome = {};
    ASSERT_TRUE(command.Post(body, U(faults.BaseUrl() + "/echo"), &PostCallback, nullptr));
    ASSERT_TRUE(loop.RunUntil([] { return g_postOutcome.calls > 0; }, 20000));
    EXPECT_EQ(g_postOutcome.type, 0);
    EXPECT_EQ(g_postOutcome.body, body);
}

TEST_F(Command, LargePostRefusedAfterContinueReportsTheFinalStatus) {
    FaultServer faults;
    RecordingCommand command;
    g_postOutcome = {};
    // Large enough for libcurl to ask "Expect: 100-continue" first; the server
    // answers "100 Continue", then refuses the body as too large for it.
    ASSERT_TRUE(
        command.Post(std::string(2 << 20, 'p'), U(faults.BaseUrl() + "/echo"), &PostCallback, nullptr));
    ASSERT_TRUE(loop.RunUntil([] { return g_postOutcome.calls > 0; }, 20000));
    EXPECT_EQ(g_postOutcome.type, kErrorTypeHttp);
    EXPECT_EQ(g_postOutcome.code, 413);
    EXPECT_EQ(g_postOutcome.body, "");
    // The 100 Continue must not appear among the header blocks, so any block recorded has to carry
    // the final 413.
    for (const auto& block : command.headerBlocks) {
        EXPECT_EQ(block.first, 413);  // the interim response posts nothing
    }
    EXPECT_EQ(command.attempts.size(), 1u);
}

TEST_F(Command, RetriedPostKeepsItsHeaderLinesAndForm) {
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        std::vector<std::pair<std::string, std::string>> form;
        std::string body;
        std::string contentType;  // how the echo begins
        std::string carried;      // what the echo must contain
    };
    const Case cases[] = {
        {"statistics post",
         {"Content-Type:application/json;charset=utf-8"},
         {},
         "{\"event\":1}",
         "application/json;charset=utf-8\n",
         "{\"event\":1}"},
        {"multipart upload", {}, {{"log", "line one"}}, "", "multipart/form-data", "log=line one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case starts its request counter at zero: request 0 breaks off
        // after the headers, request 1 is echoed. A shared server would work only as long as each
        // case used exactly two requests.
        FaultServer faults;  // its first request breaks off, the retry is echoed
        RecordingCommand command;
        // Header lines and form fields are given once, before the post. They have to be kept after
        // the first attempt fails, or the echoed retry would lack them.
        command.SetHeaderLines(c.headers);
        command.SetFormFields(c.form);
        g_postOutcome = {};
        ASSERT_TRUE(command.Post(c.body, U(faults.BaseUrl() + "/fail-once-echo"), &PostCallback, nullptr));
        ASSERT_TRUE(loop.RunUntil([] { return g_postOutcome.calls > 0; }, 20000));
        EXPECT_EQ(command.attempts.size(), 2u);
        EXPECT_EQ(g_postOutcome.type, 0);
        // rfind with position 0 tests for a prefix. The JSON case includes the line break, so
        // nothing may follow the given type. The multipart case stops before the boundary, whose
        // value the test cannot know.
        EXPECT_EQ(g_postOutcome.body.rfind(c.contentType, 0), 0u) << g_postOutcome.body;
        EXPECT_NE(g_postOutcome.body.find(c.carried), std::string::npos) << g_postOutcome.body;
        // The command has ended: what the caller gave for it is gone.
        EXPECT_TRUE(command.HeaderLines().empty());
        EXPECT_TRUE(command.FormFields().empty());
    }
}

// A send-once post is sent again only when libcurl sent none of it.
TEST_F(Command, ASendOncePostIsRetriedOnlyWhenNothingWasSent) {
    FaultServer faults;  // its first request breaks off after the headers
    const struct {
        const char* what;
        std::string url;
        size_t attempts;
        HttpResult result;
    } cases[] = {
        {"refused connection",
         "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/collect",
         3,
         {kErrorTypeCurl, CURLE_COULDNT_CONNECT}},
        {"broken off after it was sent", faults.BaseUrl() + "/fail-once-echo", 1, {kErrorTypeCurl, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingCommand command;
        // On a refused connection no byte left the client, so the usual three attempts are
        // allowed. In the second case the server had received the post before breaking off, and a
        // repeat could deliver it twice.
        command.SetSendOnce(true);
        g_postOutcome = {};
        ASSERT_TRUE(command.Post("{}", U(c.url), &PostCallback, nullptr));
        ASSERT_TRUE(loop.RunUntil([] { return g_postOutcome.calls > 0; }, 20000));
        EXPECT_EQ(command.attempts.size(), c.attempts);
        EXPECT_EQ(g_postOutcome.type, c.result.type);
        // A zero in the table means that the exact libcurl code is not checked, just the error
        // type.
        if (c.result.code != 0) {
            EXPECT_EQ(g_postOutcome.code, c.result.code);
        }
    }
    // The refused case goes to another port, so this counts the broken-off post alone. The handler
    // raises the counter before its response goes out, so the value is settled by the time the
    // client sees the failure.
    EXPECT_EQ(faults.Served(), 1);
}

TEST_F(Command, ARedirectOffHttpEndsTheCommandWithoutAConnection) {
    // Listens where the gopher, dict and ftp locations point, so that following one of them would
    // show up as a connection. The file location opens none; for it the error code and the empty
    // body are the evidence.
    RawHttpServer victim([](uint64_t, uint64_t) { return std::string(); });
    const std::string port = std::to_string(victim.Port());
    const std::string locations[] = {"gopher://127.0.0.1:" + port + "/_SET%20pwned%201%0D%0A",
                                     "dict://127.0.0.1:" + port + "/SET:pwned:1",
                                     "ftp://127.0.0.1:" + port + "/x", "file:///etc/hostname"};
    for (const std::string& location : locations) {
        SCOPED_TRACE(location);
        RawHttpServer redirector([&location](uint64_t, uint64_t) {
            return RawAnswer(302, "Location: " + location + "\r\nContent-Length: 0\r\n", "");
        });
        RecordingCommand command;
        outcome = {};
        ASSERT_TRUE(command.Get(U(redirector.Url("/cfg")), &CommandOutcome::Callback, &outcome, false));
        ASSERT_TRUE(Finish());
        EXPECT_EQ(outcome.type, 5);
        // A libcurl built without file: (the Windows build) cannot take that Location at all.
        const bool unknownScheme = location.starts_with("file:") && !LibcurlSpeaks("file");
        EXPECT_EQ(outcome.code, unknownScheme ? CURLE_URL_MALFORMAT : CURLE_UNSUPPORTED_PROTOCOL);
        EXPECT_TRUE(outcome.body.empty());
        EXPECT_EQ(command.attempts.size(), 1u);
        // One attempt and one connection: a refused scheme is not worth asking for again, since
        // the redirect would be the same.
        EXPECT_EQ(redirector.Connections(), 1);
    }
    EXPECT_EQ(victim.Connections(), 0);
}

TEST_F(Command, TwelveCommandsRunTenAtATime) {
    FaultServer faults;
    std::vector<std::unique_ptr<CHttpCommand>> commands;
    // Sized in advance, because the commands keep pointers to its elements and a growing vector
    // would move them.
    std::vector<CommandOutcome> outcomes(12);
    for (int i = 0; i < 12; ++i) {
        commands.push_back(std::make_unique<CHttpCommand>());
        ASSERT_TRUE(commands.back()->Get(U(faults.BaseUrl() + "/stall"), &CommandOutcome::Callback,
                                         &outcomes[i], false));
    }
    // Read before the loop runs: ten commands are started at once and two wait in the queue. The
    // server has sixteen worker threads, so the ceiling of ten comes from the client.
    EXPECT_EQ(CommandHttpMgr()->Running(), 10);
    EXPECT_EQ(CommandHttpMgr()->Total(), 12);
    loop.RunUntil([&] { return faults.MaxConcurrent() >= 10; }, 5000);
    faults.Release();
    ASSERT_TRUE(loop.RunUntil(
        [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o.calls == 1; }); },
        20000));
    // The last two start as places come free. A handler leaves the count before its answer is
    // sent, so a successor cannot overlap the request it replaces, and the maximum stays at ten.
    EXPECT_EQ(faults.MaxConcurrent(), 10);
    for (const auto& o : outcomes) {
        EXPECT_EQ(o.body, "released");
    }
    EXPECT_EQ(CommandHttpMgr()->Total(), 0);
}

TEST_F(Command, DeletingACommandCancelsItsCallback) {
    FaultServer faults;
    auto command = std::make_unique<CHttpCommand>();
    ASSERT_TRUE(command->Get(U(faults.BaseUrl() + "/stall"), &CommandOutcome::Callback, &outcome, false));
    // Waits until the request is inside the handler, so that the deletion hits a transfer in
    // progress and not one still queued.
    loop.RunUntil([&] { return faults.MaxConcurrent() >= 1; }, 5000);
    command.reset();
    faults.Release();
    // Gives the released answer 300 ms to come through; a callback that survived the deletion
    // would be counted in this time.
    loop.RunUntil([] { return false; }, 300);
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(CommandHttpMgr()->Total(), 0);
}

// A task that runs a function.
class FunctionTask : public MainThreadTaskBase {
public:
    explicit FunctionTask(std::function<void()> run) : m_run(std::move(run)) {}
    void Run() override { m_run(); }

private:
    std::function<void()> m_run;
};

// At its end, queues `onEnd` ahead of the outcome it is about to post.
class CommandWithEndHook : public CHttpCommand {
public:
    std::function<void()> onEnd;
    void Done(int32_t type, int32_t code) override {
        if (onEnd) {
            // Posted before the base class posts the outcome, so it runs first. The function is
            // moved into the task: the hook deletes this command, and a function still stored in
            // the command would be destroyed while running.
            PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new FunctionTask(std::move(onEnd))));
            // A moved-from std::function has no specified content, so it is cleared to keep the
            // test above reliable if Done runs again.
            onEnd = nullptr;
        }
        CHttpCommand::Done(type, code);
    }
};

// As the install flow does: the caller owns its command and is deleted with it (its
// window closed) after the outcome was posted and before it ran. Under
// AddressSanitizer a callback that ran would write into the freed caller.
TEST_F(Command, ACommandDeletedWithItsReplyQueuedNeverCallsBack) {
    struct Caller {
        CommandWithEndHook command;
        CommandOutcome outcome;
    };
    // The callback is passed as a plain function pointer, so its lambda can capture nothing and
    // counts in a static. The static also outlives the caller, and it is reset because it keeps
    // its value when the test is repeated in one process.
    static int s_calls = 0;
    s_calls = 0;
    auto callback = [](void* caller, const std::string& body, int32_t type, int32_t code) {
        ++s_calls;
        CommandOutcome::Callback(&static_cast<Caller*>(caller)->outcome, body, type, code);
    };
    NginxServer nginx;
    nginx.Put("v.txt", "2.0.0");
    auto caller = std::make_unique<Caller>();
    // Captures the owning pointer by reference, so resetting it destroys the caller together with
    // its command and outcome, and the test can see that by the pointer becoming null.
    caller->command.onEnd = [&caller] { caller.reset(); };
    ASSERT_TRUE(caller->command.Get(U(nginx.BaseUrl() + "/v.txt"), callback, caller.get(), false));
    ASSERT_TRUE(loop.RunUntil([&] { return caller == nullptr; }, 20000));
    // The outcome was queued right behind the hook; this gives it time to run, if it still would.
    loop.RunUntil([] { return false; }, 300);
    EXPECT_EQ(s_calls, 0);
}

TEST(CommandWithoutMultiHandle, ASendOncePostThatFailsAtOnceStillReachesItsCaller) {
    SilenceResolvers();
    // Must come before the loop is built. The fixture builds its loop before a test body starts,
    // which is why this test stands outside the fixture and silences the resolvers itself.
    CCurlWorkshop::FailNextInitForTesting();
    HttpTestLoop loop(false);
    ASSERT_TRUE(loop.RunUntil([] { return !CommandWorkshop()->IsRunning(); }, 5000));
    CommandOutcome outcome;
    CHttpCommand command;
    command.SetSendOnce(true);  // as the statistics client and the download log post
    std::string url = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/collect";
    ASSERT_TRUE(command.Post("{}", U(url), &CommandOutcome::Callback, &outcome));
    ASSERT_TRUE(loop.RunUntil([&] { return outcome.calls > 0; }, 5000));
    EXPECT_EQ(outcome.type, kErrorTypeCurl);
    // The port is closed, but the code is not a refused connection: the transfer failed before
    // reaching the network. A send-once post must report this too, or its caller would wait for
    // good.
    EXPECT_EQ(outcome.code, CURLE_FAILED_INIT);
}

TEST(CommandWithoutMultiHandle, StartFailsCommandsFailAsUnaddedTransfersAndTheThreadEnds) {
    SilenceResolvers();
    CCurlWorkshop::FailNextInitForTesting();
    HttpTestLoop loop(false);
    // Nothing to wait on: the transfer thread ends instead of spinning.
    ASSERT_TRUE(loop.RunUntil([] { return !CommandWorkshop()->IsRunning(); }, 5000));
    CommandOutcome outcome;
    RecordingCommand command;
    std::string url = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x";
    ASSERT_TRUE(command.Get(U(url), &CommandOutcome::Callback, &outcome, false));
    ASSERT_TRUE(loop.RunUntil([&] { return outcome.calls > 0; }, 20000));
    EXPECT_EQ(outcome.type, kErrorTypeCurl);
    EXPECT_EQ(outcome.code, CURLE_FAILED_INIT);
    // A transfer that could not even be started is retried like any other failed one, so a plain
    // get makes its three attempts before it reports.
    EXPECT_EQ(command.attempts.size(), 3u);
    // Failed starts must give back their places as well: nothing is left running or queued in the
    // manager.
    EXPECT_EQ(CommandHttpMgr()->Running(), 0);
    EXPECT_EQ(CommandHttpMgr()->Total(), 0);
}
