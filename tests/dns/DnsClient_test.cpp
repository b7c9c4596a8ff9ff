// The DNS client against a real dnsmasq and against a raw responder that sends
// what no real server sends. Everything stays on loopback addresses.

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "DnsTestPeers.h"
#include "commonlib/http/DnsClient.h"
#include "platform/System.h"

namespace {

// Tests CDnsClient on two levels: raw responders send datagrams built by hand, and a real dnsmasq
// serves a test zone. Both fixtures go through Resolve, which makes a new client for each call and
// returns success, addresses, aliases and elapsed time together. The elapsed value also tells how
// a failed call ended: kTimedOutMs means the client waited to the end, anything else that
// something stopped it sooner. The static port is shared through inheritance, and each suite sets
// it before its first test.
constexpr const char* kDnsmasqAddress = "127.0.0.1";
// The raw responders' address: under Wine a socket bound to any loopback address
// sends from 127.0.0.1, and the client takes answers only from the server's address.
constexpr const char* kResponderAddress = "127.0.0.1";
constexpr const char* kOtherAddress = "127.0.0.3";
// The relay listens on the same port number as dnsmasq, so it needs an address of its own.
constexpr const char* kRelayAddress = "127.0.0.4";

// The client against raw responders, on a port of their own.
class DnsClientRawTest : public ::testing::Test {
protected:
    // Only picks the port; the responders are bound inside the tests. The derived fixture hides
    // this function with its own, so its suite uses dnsmasq's port instead.
    static void SetUpTestSuite() { m_port = FreeUdpPort({kResponderAddress, kOtherAddress}); }

    struct Result {
        bool ok = false;
        std::vector<std::string> addresses;
        std::vector<std::string> aliases;
        uint32_t elapsed = 0;
    };
    static Result Resolve(const std::string& server, const std::string& host,
                          const platform::WaitInterrupt* interrupt = nullptr) {
        CDnsClient client(m_port);
        // Has to be EXPECT: gtest's ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_TRUE(client.IsInitialised());
        client.SetInterrupt(interrupt);
        Result r;
        r.ok = client.Resolve(server, host, r.addresses, r.aliases, r.elapsed);
        return r;
    }

    static uint16_t m_port;
};
uint16_t DnsClientRawTest::m_port = 0;

// The client against dnsmasq, on dnsmasq's port.
class DnsClientTest : public DnsClientRawTest {
protected:
    static void SetUpTestSuite() {
        m_port = DnsmasqPort({kDnsmasqAddress, kRelayAddress});
        m_dnsmasq = std::make_unique<Dnsmasq>(kDnsmasqAddress, m_port, TestZoneRecords());
    }
    static void TearDownTestSuite() { m_dnsmasq.reset(); }

    static std::unique_ptr<Dnsmasq> m_dnsmasq;
};
std::unique_ptr<Dnsmasq> DnsClientTest::m_dnsmasq;

TEST_F(DnsClientTest, AnswersFromDnsmasq) {
    ASSERT_TRUE(m_dnsmasq->Running()) << m_dnsmasq->Output();
    struct Case {
        std::string host;
        bool ok;
        std::vector<std::string> addresses;
        std::vector<std::string> aliases;
    };
    // "ONE.test." shows that neither upper case nor a final dot changes the answer. The expected
    // addresses are listed in sorted order because the result is sorted before it is compared.
    const Case cases[] = {
        {"one.test", true, {"192.0.2.10"}, {}},
        {"ONE.test.", true, {"192.0.2.10"}, {}},
        {"alias.test", true, {"192.0.2.21", "192.0.2.22"}, {"target.test"}},  // in either order here
        {"missing.test", false, {}, {}},  // a name error is ignored until the time-out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        Result r = Resolve(kDnsmasqAddress, c.host);
        EXPECT_EQ(r.ok, c.ok);
        std::sort(r.addresses.begin(), r.addresses.end());
        EXPECT_EQ(r.addresses, c.addresses);
        EXPECT_EQ(r.aliases, c.aliases);
        if (c.ok) {
            EXPECT_LT(r.elapsed, dns::kAnswerLimitMs);
        } else {
            EXPECT_EQ(r.elapsed, dns::kTimedOutMs);
        }
    }
}

// Where the four address bytes first occur in the datagram, after the header.
size_t PositionOf(const Bytes& datagram, const std::string& address) {
    uint32_t value = 0;
    EXPECT_TRUE(platform::ParseIPv4(address, value));
    const Bytes needle = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    // Starts behind the 12-byte header, so the datagram must be at least that long. If the address
    // does not occur, the result is the datagram's size, which sorts behind any real position.
    auto found = std::search(datagram.begin() + 12, datagram.end(), needle.begin(), needle.end());
    return static_cast<size_t>(found - datagram.begin());
}

TEST_F(DnsClientTest, CnameAndAddressesInDnsmasqAnswerOrder) {
    ASSERT_TRUE(m_dnsmasq->Running()) << m_dnsmasq->Output();
    // A relay passes the query to dnsmasq and keeps what it answered, so the order
    // dnsmasq chose (it rotates cached records) can be checked.
    RawResponder relay(kRelayAddress, m_port, [&](const Bytes& q) {
        return std::vector<Bytes>{Exchange(kDnsmasqAddress, m_port, q)};
    });
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Result r = Resolve(kRelayAddress, "alias.test");
        ASSERT_TRUE(r.ok);
        const std::vector<Bytes> relayed = relay.Sent();
        // One relayed answer per round so far: each Resolve asked exactly once, and back() belongs
        // to the call just made.
        ASSERT_EQ(relayed.size(), static_cast<size_t>(round + 1));
        EXPECT_EQ(r.aliases, std::vector<std::string>{"target.test"});
        ASSERT_EQ(r.addresses.size(), 2u);
        std::vector<std::string> inAnswerOrder = {"192.0.2.21", "192.0.2.22"};
        // The expected order is taken from the bytes the client received, so the check holds
        // whichever way dnsmasq rotated the records this time.
        if (PositionOf(relayed.back(), "192.0.2.22") < PositionOf(relayed.back(), "192.0.2.21")) {
            std::swap(inAnswerOrder[0], inAnswerOrder[1]);
        }
        EXPECT_EQ(r.addresses, inAnswerOrder);
    }
}

// Answers each query with the datagrams built from it.
using Build = std::function<std::vector<Bytes>(const Bytes& query)>;

// Writes the id low byte first, so 0x1234 becomes 34 12. The datagram is taken by value, which
// leaves the caller's copy alone, and must have at least two bytes.
Bytes WithId(Bytes datagram, uint16_t id) {
    datagram[0] = static_cast<uint8_t>(id & 0xFF);
    datagram[1] = static_cast<uint8_t>(id >> 8);
    return datagram;
}

Bytes GoodAnswer(const Bytes& q) {
    DnsMessage a;
    a.Pointer(12).ARecordAfterName(198, 51, 100, 7);
    return AnswerFor(q, 1, a.Get());
}

TEST_F(DnsClientRawTest, RawAnswers) {
    const std::string host = "raw.test";
    // Offset of the first answer record: 12 bytes of header, the encoded name, and 4 bytes for
    // type and class. The encoded name is two bytes longer than its text, for the first length
    // byte and the final zero, while each dot becomes a length byte. For "raw.test" that is 12 + 8
    // + 2 + 4 = 26.
    const size_t answerStart = 12 + host.size() + 2 + 4;
    struct Case {
        const char* what;
        Build build;
        bool ok;
        bool timedOut;
    };
    // The last column separates two kinds of failure. A datagram that is not taken as the answer
    // leaves the client waiting until the time-out, while one that is taken but cannot be parsed
    // ends the call at once.
    const std::vector<Case> cases = {
        {"well-formed", [](const Bytes& q) { return std::vector<Bytes>{GoodAnswer(q)}; }, true, false},
        {"wrong id only",
         [](const Bytes& q) { return std::vector<Bytes>{WithId(GoodAnswer(q), QueryIdOf(q) ^ 0x0101)}; },
         false, true},
        {"wrong id, error answer, empty answer, then the answer",
         [](const Bytes& q) {
             // Three datagrams the client has to pass over before the good one: a foreign id, an
             // error (the low four bits of 0x8183 are 3, a name error) and a reply with no answer
             // records.
             return std::vector<Bytes>{WithId(GoodAnswer(q), QueryIdOf(q) + 1), AnswerFor(q, 1, {}, 0x8183),
                                       AnswerFor(q, 0, {}), GoodAnswer(q)};
         },
         true, false},
        {"self-pointing name",
         [&](const Bytes& q) {
             DnsMessage a;
             // The record begins at offset 26 and its name points to 26, so following the pointer
             // would go round for ever; the client must give up instead.
             a.Pointer(static_cast<uint16_t>(answerStart)).ARecordAfterName(1, 2, 3, 4);
             return std::vector<Bytes>{AnswerFor(q, 1, a.Get())};
         },
         false, false},
        {"pointer outside the datagram",
         [](const Bytes& q) {
             DnsMessage a;
             a.Pointer(1000).ARecordAfterName(1, 2, 3, 4);
             return std::vector<Bytes>{AnswerFor(q, 1, a.Get())};
         },
         false, false},
        {"truncated record",
         [](const Bytes& q) {
             DnsMessage a;
             // The record head announces 4 bytes of address but only 2 follow, so reading all of
             // them would run past the end of the datagram.
             a.Pointer(12).RecordHead(1, 4).U8(10).U8(0);
             return std::vector<Bytes>{AnswerFor(q, 1, a.Get())};
         },
         false, false},
        {"alias over 128 bytes",
         [](const Bytes& q) {
             DnsMessage a;
             // Three labels of 45 letters take 46 bytes each with their length byte, plus the
             // final zero: 139 bytes, or 137 characters as text. Each label is within DNS's limit
             // of 63, so only the total length is too much.
             a.Pointer(12)
                 .RecordHead(5, 3 * 46 + 1)
                 .Name(std::string(45, 'n') + "." + std::string(45, 'm') + "." + std::string(45, 'o'));
             return std::vector<Bytes>{AnswerFor(q, 1, a.Get())};
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so its query count starts at zero and its socket is closed
        // before the next case binds the same address and port.
        RawResponder responder(kResponderAddress, m_port, c.build);
        Result r = Resolve(kResponderAddress, host);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.elapsed == dns::kTimedOutMs, c.timedOut);
        EXPECT_EQ(responder.Queries(), 1);
        if (c.ok) {
            EXPECT_EQ(r.addresses, std::vector<std::string>{"198.51.100.7"});
        } else {
            // A failed call must not hand back addresses it had collected before the error.
            EXPECT_TRUE(r.addresses.empty());
        }
        // The client uses the process id as its query id, so the exact bytes it should send can be
        // built here. Comparing with a list of one also shows that nothing was sent twice.
        uint8_t expected[dns::kQueryBufferSize];
        size_t length =
            dns::BuildQuery(static_cast<uint16_t>(platform::GetCurrentProcessId()), host, expected);
        EXPECT_EQ(responder.Received(), std::vector<Bytes>{Bytes(expected, expected + length)});
    }
}

TEST_F(DnsClientRawTest, AnswersFromElsewhereAreIgnored) {
    // A well-formed answer with the right id, sent from an address or port other than the server's.
    for (const char* replyFrom : {kOtherAddress, kResponderAddress}) {
        SCOPED_TRACE(replyFrom);
        // The first round replies from another address. The second uses the server's own address,
        // so there only the port can differ.
        RawResponder responder(
            kResponderAddress, m_port, [](const Bytes& q) { return std::vector<Bytes>{GoodAnswer(q)}; },
            replyFrom);
        Result r = Resolve(kResponderAddress, "spoof.test");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.elapsed, dns::kTimedOutMs);
        EXPECT_EQ(responder.Queries(), 1);
    }
}

TEST_F(DnsClientRawTest, RefusedWithoutSending) {
    RawResponder responder(kResponderAddress, m_port, nullptr);
    // A server must be given as a complete dotted address: a short one, a host name and an empty
    // string all fail, and "localhost" is not looked up.
    for (const std::string& server : {std::string("127.0.0"), std::string("localhost"), std::string("")}) {
        Result r = Resolve(server, "host.test");
        EXPECT_FALSE(r.ok) << server;
    }
    // A DNS label may have at most 63 bytes, so 64 cannot be encoded and the query is never built.
    Result longName = Resolve(kResponderAddress, std::string(64, 'x') + ".test");
    EXPECT_FALSE(longName.ok);
    EXPECT_EQ(responder.Queries(), 0);
}

TEST_F(DnsClientRawTest, InterruptEndsTheWait) {
    // Declared before the responder and so destroyed after it: the responder's thread uses it by
    // reference.
    platform::WaitInterrupt interrupt;
    ASSERT_TRUE(interrupt.IsValid());
    // The server stays silent, but signals the interrupt from its own thread once it has the query.
    RawResponder silent(kResponderAddress, m_port, [&](const Bytes&) {
        interrupt.Signal();
        return std::vector<Bytes>{};
    });
    Result r = Resolve(kResponderAddress, "silent.test", &interrupt);
    EXPECT_FALSE(r.ok);
    // The responder sent nothing, so an end before the time-out can only have come from the
    // signal.
    EXPECT_NE(r.elapsed, dns::kTimedOutMs);
}

}  // namespace
