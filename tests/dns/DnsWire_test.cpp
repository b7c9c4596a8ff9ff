// The DNS message pieces: the query bytes, the header acceptance rules and the
// answer parser's bounds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DnsTestPeers.h"
#include "commonlib/http/DnsClient.h"

namespace {

// Checks the DNS wire code from both sides: the query bytes that BuildQuery writes, and which
// answers IsAcceptedAnswer, ParseAnswer and DecodeName take or refuse. Query returns just the
// bytes BuildQuery reports as written, so a refused host shows up as an empty vector. The answer
// tests build their datagrams with DnsMessage, mostly through WithQuestion, whose fixed question
// fixes the offsets that the compression pointers rely on. Each test walks a table and names the
// current case with SCOPED_TRACE, so a failure tells which entry broke.
Bytes Query(uint16_t id, const std::string& host) {
    uint8_t buffer[dns::kQueryBufferSize];
    size_t length = dns::BuildQuery(id, host, buffer);
    return Bytes(buffer, buffer + length);
}

TEST(DnsQuery, BytesForHosts) {
    struct Case {
        std::string host;
        Bytes name;
    };
    const Case cases[] = {
        {"a.bc", {1, 'a', 2, 'b', 'c', 0}},
        {"www.example.test",
         {3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 4, 't', 'e', 's', 't', 0}},
        {"..a..bc.", {1, 'a', 2, 'b', 'c', 0}},  // empty labels are dropped
        {"localhost", {9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // The 12 header bytes: id 0x1234 low byte first, flags 0x0100 (recursion desired), one
        // question and three zero counts.
        Bytes expected = {0x34, 0x12, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
        expected.insert(expected.end(), c.name.begin(), c.name.end());
        // Type A and class IN, both 1, high byte first.
        expected.insert(expected.end(), {0, 1, 0, 1});
        EXPECT_EQ(Query(0x1234, c.host), expected);
        // 16 is the 12 header bytes plus 4 for type and class; the length test below builds on the
        // same sum.
        EXPECT_EQ(expected.size(), 16 + c.name.size());
    }
}

TEST(DnsQuery, NameLengthLimits) {
    const std::string label63(63, 'x');
    const std::string label64(64, 'x');
    // Four labels of 62 bytes and one of 1 encode to 4*63 + 2 + 1 = 255 bytes.
    const std::string fits255 = std::string(62, 'a') + "." + std::string(62, 'b') + "." +
                                std::string(62, 'c') + "." + std::string(62, 'd') + ".e";
    // One more character makes the last label 2 bytes long, so the name encodes to 256 bytes, one
    // over the limit, while every label stays short.
    const std::string over255 = fits255 + "e";
    struct Case {
        std::string host;
        size_t expectedLength;  // 0: refused
    };
    // A 63-byte label encodes to 65 bytes with its length byte and the closing zero. The 64-byte
    // label is refused for its own length, even behind a valid one, and so is the single label of
    // 300.
    const Case cases[] = {
        {label63, 16 + 65},  {label64, 0}, {label63 + "." + label64, 0},
        {fits255, 16 + 255}, {over255, 0}, {std::string(300, 'a'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.size());
        EXPECT_EQ(Query(7, c.host).size(), c.expectedLength);
    }
}

TEST(DnsAnswer, AcceptanceRules) {
    const uint16_t id = 0xBEEF;
    struct Case {
        const char* what;
        uint16_t id;
        uint16_t flags;
        uint16_t answers;
        bool accepted;
    };
    // Accepted flags have the response bit 0x8000 and recursion desired 0x0100 set, with opcode,
    // truncation bit 0x0200 and the low four bits (the result code) all zero. 0x0400 and 0x0080
    // may be set or not. Each refused case breaks one rule only; 0xEFBE is the expected id with
    // its bytes swapped.
    const Case cases[] = {
        {"plain answer", id, 0x8100, 1, true},
        {"authoritative and recursion available", id, 0x8580, 2, true},
        {"other id", 0xEFBE, 0x8180, 1, false},
        {"no answer records", id, 0x8180, 0, false},
        {"name error", id, 0x8183, 1, false},
        {"server failure", id, 0x8182, 1, false},
        {"not a response", id, 0x0100, 1, false},
        {"recursion desired cleared", id, 0x8080, 1, false},
        {"truncated", id, 0x8380, 1, false},
        {"other opcode", id, 0x8900, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DnsMessage m;
        m.Header(c.id, c.flags, 0, c.answers);
        EXPECT_EQ(dns::IsAcceptedAnswer(m.Get().data(), m.Size(), id), c.accepted);
    }
    DnsMessage shortHeader;
    shortHeader.Header(id, 0x8180, 0, 1);
    // The header would pass at its full 12 bytes; only the stated length of 11 makes it fail.
    EXPECT_FALSE(dns::IsAcceptedAnswer(shortHeader.Get().data(), 11, id));
}

// Datagrams with one question for "q.test" (at offset 12) and the given answers.
Bytes WithQuestion(uint16_t answers, const std::function<void(DnsMessage&)>& body) {
    DnsMessage m;
    // The name takes 8 bytes (12 to 19), type and class 4 more (20 to 23), so whatever body
    // appends starts at offset 24. Changing this question moves every pointer offset used in the
    // tables below.
    m.Header(1, 0x8180, 1, answers).Name("q.test").U16(1).U16(1);
    body(m);
    return m.Get();
}

TEST(DnsAnswer, ParsesRecords) {
    // Encoded it takes 64 + 64 + 1 = 129 bytes, the data length given in its record below.
    const std::string name127 = std::string(63, 'a') + "." + std::string(63, 'b');  // 127 bytes
    struct Case {
        const char* what;
        Bytes datagram;
        std::vector<std::string> addresses;
        std::vector<std::string> aliases;
    };
    const Case cases[] = {
        {"two A records in answer order",
         WithQuestion(2,
                      [](DnsMessage& m) {
                          m.Pointer(12).ARecordAfterName(10, 0, 0, 9);
                          m.Pointer(12).ARecordAfterName(10, 0, 0, 1);
                      }),
         {"10.0.0.9", "10.0.0.1"},
         {}},
        {"CNAME then two A records",
         WithQuestion(3,
                      [](DnsMessage& m) {
                          // the CNAME target "t.q.test" reuses the question's name
                          m.Pointer(12).RecordHead(5, 4).U8(1).U8('t').Pointer(12);
                          // Offset 36 is the CNAME's data: the record starts at 24, its name
                          // pointer takes 2 bytes and the record head 10. Decoding there follows a
                          // second pointer, from "t" on to the question's name.
                          m.Pointer(36).ARecordAfterName(192, 0, 2, 7);
                          m.Pointer(36).ARecordAfterName(255, 254, 0, 128);
                      }),
         {"192.0.2.7", "255.254.0.128"},
         {"t.q.test"}},
        {"other record types are skipped",
         WithQuestion(3,
                      [](DnsMessage& m) {
                          // Types 28 and 16 must be stepped over by their data length; a wrong
                          // step would misread the A record behind them.
                          m.Name("q.test").RecordHead(28, 16).Raw(Bytes(16, 0xAB));
                          m.Name("q.test").RecordHead(16, 3).U8(2).U8('o').U8('k');
                          m.Name("q.test").ARecordAfterName(1, 2, 3, 4);
                      }),
         {"1.2.3.4"},
         {}},
        {"A data longer than 4 bytes uses the first 4",
         WithQuestion(1, [](DnsMessage& m) { m.Pointer(12).RecordHead(1, 6).U32(0x0A000002).U16(0xFFFF); }),
         {"10.0.0.2"},
         {}},
        {"a name of 127 bytes",
         WithQuestion(1, [&](DnsMessage& m) { m.Pointer(12).RecordHead(5, 129).Name(name127); }),
         {},
         {name127}},
        {"root name as alias",
         WithQuestion(1, [](DnsMessage& m) { m.Pointer(12).RecordHead(5, 1).U8(0); }),
         {},
         {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dns::Answer answer;
        // ASSERT rather than EXPECT, since the lists mean nothing after a failed parse. They are
        // compared as vectors, so the order of the records counts.
        ASSERT_TRUE(dns::ParseAnswer(c.datagram.data(), c.datagram.size(), answer));
        EXPECT_EQ(answer.addresses, c.addresses);
        EXPECT_EQ(answer.aliases, c.aliases);
    }
}

TEST(DnsAnswer, RefusesMalformedDatagrams) {
    // One byte over the longest name accepted above. It encodes to 64 + 63 + 2 + 1 = 130 bytes,
    // which matches its record's data length, so only the name's length is at fault.
    const std::string name128 = std::string(63, 'a') + "." + std::string(62, 'b') + ".c";  // 128 bytes
    struct Case {
        const char* what;
        Bytes datagram;
    };
    // Answers start at 24, so Pointer(24) as the first item refers to itself, and 26 is the item
    // right behind it. In the label loop, "x" at 24 is followed by a pointer back to 24, so each
    // round would add another label to the name.
    const Case cases[] = {
        {"pointer to itself",
         WithQuestion(1, [](DnsMessage& m) { m.Pointer(24).ARecordAfterName(1, 1, 1, 1); })},
        {"pointer outside the datagram",
         WithQuestion(1, [](DnsMessage& m) { m.Pointer(0x3FFF).ARecordAfterName(1, 1, 1, 1); })},
        {"two pointers pointing at each other",
         WithQuestion(1, [](DnsMessage& m) { m.Pointer(26).Pointer(24).ARecordAfterName(1, 1, 1, 1); })},
        {"label loop through a pointer",
         WithQuestion(1, [](DnsMessage& m) { m.U8(1).U8('x').Pointer(24).ARecordAfterName(1, 1, 1, 1); })},
        {"record data past the end",
         WithQuestion(1, [](DnsMessage& m) { m.Pointer(12).RecordHead(1, 8).U32(0x01020304); })},
        {"record header cut short",
         WithQuestion(1, [](DnsMessage& m) { m.Pointer(12).U16(1).U16(1).U16(0); })},
        {"answer count larger than the records",
         WithQuestion(2, [](DnsMessage& m) { m.Pointer(12).ARecordAfterName(1, 2, 3, 4); })},
        {"label running past the end", WithQuestion(1, [](DnsMessage& m) { m.U8(40).U8('a').U8('b'); })},
        {"name without its closing byte", WithQuestion(1, [](DnsMessage& m) { m.U8(1).U8('a'); })},
        {"pointer cut in half", WithQuestion(1, [](DnsMessage& m) { m.U8(0xC0); })},
        {"A data shorter than an address",
         WithQuestion(1, [](DnsMessage& m) { m.Pointer(12).RecordHead(1, 2).U16(0x0102); })},
        {"question cut short",
         [] {
             DnsMessage m;
             // The type is there but the two class bytes are missing, so the datagram ends inside
             // the question.
             m.Header(1, 0x8180, 1, 1).Name("q.test").U16(1);
             return m.Get();
         }()},
        {"alias of 128 bytes",
         WithQuestion(1, [&](DnsMessage& m) { m.Pointer(12).RecordHead(5, 130).Name(name128); })},
        {"alias running past the end",
         WithQuestion(1, [](DnsMessage& m) { m.Pointer(12).RecordHead(5, 2).U8(5).U8('a'); })},
        {"header only",
         [] {
             DnsMessage m;
             m.Header(1, 0x8180, 0, 1);
             Bytes b = m.Get();
             // Cuts the 12-byte header itself, leaving no complete counts for the parser to read.
             b.resize(8);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dns::Answer answer;
        EXPECT_FALSE(dns::ParseAnswer(c.datagram.data(), c.datagram.size(), answer));
    }
}

TEST(DnsAnswer, NameDecodingMovesPastStoredName) {
    // "ab" at 12, then "x" followed by a pointer back to it at 16.
    DnsMessage m;
    // "ab" fills 12 to 15, "x" 16 and 17, the pointer 18 and 19. The extra byte at 20 keeps the
    // expected end apart from the end of the datagram.
    m.Header(1, 0x8180, 0, 0).Name("ab").U8(1).U8('x').Pointer(12).U8(0xEE);
    struct Case {
        size_t start;
        std::string name;
        size_t end;
    };
    // After a pointer the position must land behind its two bytes, at 20, and not at 16, where the
    // name it refers to ends. Starting at 18 covers a name that is nothing but a pointer.
    const Case cases[] = {{12, "ab", 16}, {16, "x.ab", 20}, {18, "ab", 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        size_t pos = c.start;
        std::string name;
        ASSERT_TRUE(dns::DecodeName(m.Get().data(), m.Size(), pos, name));
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(pos, c.end);
    }
}

}  // namespace
