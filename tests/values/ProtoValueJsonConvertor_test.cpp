/*
 * Checks the conversion between JSON text and ProtoValue in both directions, and the log record
 * that a syntax error leaves behind. The conversion tests parse or write a document and compare
 * trees, so they also pin down what is lost on the way: booleans become integers, and empty
 * containers become Null. The log test opens an enciphered log in its own prefix, makes the parser
 * fail, then closes the log and deciphers the file to compare each record with the input that
 * caused it.
 */
#include "commonlib/util/ProtoValueJsonConvertor.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "commonlib/logger/Logger.h"
#include "commonlib/util/Encoding.h"
#include "tests/support/TestPrefix.h"

namespace {

// Reads back the run log's records (length-prefixed, enciphered lines).
std::vector<std::u16string> ReadLogLines(const std::string& hostPath, const std::string& key) {
    const std::string file = TestPrefix::ReadHostFile(hostPath);
    uint32_t words[4];
    TeaKeyFromText(key, words);
    std::vector<std::u16string> lines;
    for (size_t at = 0; at + 4 <= file.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at);
        // The length is little-endian: bytes 2C 01 00 00 give 44 + 256 = 300. The top byte is
        // widened to unsigned first, since shifting a value of 128 or more by 24 does not fit a
        // signed int.
        const uint32_t length = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        at += 4;
        // A record that claims more bytes than are left ends the reading; the lines gathered so
        // far are still returned.
        if (at + length > file.size()) {
            break;
        }
        std::string record = file.substr(at, length);
        // Each record is deciphered on its own and in place, so the copy taken from the file is
        // what changes.
        TeaDecipherRecord(reinterpret_cast<unsigned char*>(record.data()), record.size(), words);
        lines.push_back(FromUtf8(record));
        at += length;
    }
    return lines;
}

ProtoValue ArrayOf(std::initializer_list<ProtoValue> elements) {
    ProtoValue array;
    for (const ProtoValue& element : elements) {
        array.append(element);
    }
    return array;
}

// Opens the log before each test with the key that ReadLogLines later needs. If opening fails, the
// assertion in SetUp keeps the test body from running.
class JsonLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileLogger::Instance()->SetKey(kKey);
        ASSERT_TRUE(FileLogger::Instance()->Open(u"C:\\json.elog"));
    }
    void TearDown() override { FileLogger::Instance()->Close(); }

    // Call this after the last input that should be logged, since it closes the log before reading
    // the file. TearDown then closes it again, so Close has to accept a second call.
    std::vector<std::u16string> Lines() {
        FileLogger::Instance()->Close();
        return ReadLogLines(m_prefix.Host(u"C:\\json.elog"), kKey);
    }

    static constexpr const char* kKey = "0123456789abcdef";
    TestPrefix m_prefix;
};

TEST(JsonConversion, ParsesTheSampleDocument) {
    ProtoValue value;
    ASSERT_TRUE(ParseJsonText(u"{\"a\":true,\"b\":[1,2.5,\"x\"],\"c\":{}}", value));
    ASSERT_EQ(value.type(), ProtoValue::Object);
    EXPECT_EQ(value.size(), 3u);
    EXPECT_EQ(value[u"a"], ProtoValue(1));
    EXPECT_EQ(value[u"b"], ArrayOf({1, 2.5, u"x"}));
    EXPECT_TRUE(value.has(u"c"));
    // The member itself survives, but its empty object has become Null, so writing the value back
    // gives null and not {}.
    EXPECT_TRUE(value[u"c"].isNull());

    std::u16string text;
    ASSERT_TRUE(WriteJsonText(value, text));
    EXPECT_EQ(text.back(), u'\n');
    EXPECT_NE(text.find(u"\n"), text.size() - 1);  // indented over several lines
    Json::Value json;
    // JsonCpp reads the output directly, so a mistake that the parser and the writer under test
    // share cannot hide here.
    ASSERT_TRUE(Json::Reader().parse(ToUtf8(text), json));
    EXPECT_EQ(json["a"], Json::Value(1));
    ASSERT_EQ(json["b"].size(), 3u);
    EXPECT_EQ(json["b"][0].asInt(), 1);
    EXPECT_EQ(json["b"][1].asDouble(), 2.5);
    EXPECT_EQ(json["b"][2].asString(), "x");
    EXPECT_TRUE(json.isMember("c"));
    EXPECT_TRUE(json["c"].isNull());
}

TEST(JsonConversion, ScalarsAndEmptyContainers) {
    struct Case {
        const char* json;
        ProtoValue expected;
    };
    // Unsigned numbers above the int64 range wrap: 2^64 - 1 becomes -1, and 2^63 becomes the
    // minimum. 4294967296 is 2^32, which would turn into 0 if cut to 32 bits. The text with a NUL
    // gives its length, 3, because it would otherwise end after the a.
    const Case cases[] = {
        {"18446744073709551615", -1},
        {"9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"4294967296", int64_t{4294967296}},
        {"-3", -3},
        {"2.5", 2.5},
        {"1e300", 1e300},
        {"true", 1},
        {"false", 0},
        {"null", ProtoValue()},
        {"[]", ProtoValue()},
        {"{}", ProtoValue()},
        {"\"\"", u""},
        {"\"a\\u0000b\"", ProtoValue(u"a\0b", 3)},
        {"\"\xE6\xB1\x89\\ud83d\\ude00\"", u"\x6C49\xD83D\xDE00"},
        {"// comments are allowed\n[1] /* here too */", ArrayOf({1})},
    };
    // Both entry points get the same document, once as UTF-8 bytes and once as UTF-16 text, and
    // must agree.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ProtoValue fromBytes;
        ASSERT_TRUE(ParseJsonBytes(c.json, fromBytes));
        EXPECT_EQ(fromBytes, c.expected);
        ProtoValue fromText;
        ASSERT_TRUE(ParseJsonText(FromUtf8(c.json), fromText));
        EXPECT_EQ(fromText, c.expected);
    }
}

// Parsed elements go after the ones already there, 1 + 2 = 3 here, so a caller who wants just the
// document must pass a fresh value.
TEST(JsonConversion, AddsToAnExistingTarget) {
    ProtoValue list;
    list.append(u"kept");
    ASSERT_TRUE(ParseJsonBytes("[1,2]", list));
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].string(), u"kept");
    EXPECT_EQ(list[2].integer(), 2);
}

// Raw bytes at the top level make the write fail and leave the output text alone. Inside a
// container they are written as null instead, so the key stays and the neighbours keep their
// positions: 1, raw, 2 reads back as 1, null, 2.
TEST(JsonConversion, BytesCannotBeWritten) {
    std::u16string text = u"unchanged";
    EXPECT_FALSE(WriteJsonText(ProtoValue(std::string("raw")), text));
    EXPECT_EQ(text, u"unchanged");

    ProtoValue array;
    array.append(1);
    array.append(ProtoValue(std::string("raw")));
    array.append(2);
    ProtoValue object;
    object[u"bytes"] = ProtoValue(std::string("raw"));
    object[u"list"] = array;

    ASSERT_TRUE(WriteJsonText(object, text));
    ProtoValue back;
    ASSERT_TRUE(ParseJsonText(text, back));
    ProtoValue expected;
    expected[u"bytes"] = ProtoValue();
    expected[u"list"] = ArrayOf({1, ProtoValue(), 2});
    EXPECT_EQ(back, expected);
}

TEST(JsonConversion, WritesEmptyContainersAsNull) {
    for (ProtoValue value : {ProtoValue(), ProtoValue(ProtoValue::Array), ProtoValue(ProtoValue::Object)}) {
        std::u16string text;
        ASSERT_TRUE(WriteJsonText(value, text));
        EXPECT_EQ(text, u"null\n");
    }
}

TEST(JsonConversion, TextSurvivesBothDirections) {
    ProtoValue value;
    value[u"\x540D\x5B57 \xFC"] = u"\x6C49\x5B57 \xE9t\xE9 \xD83D\xDE00 \"quoted\" back\\slash\ttab";
    // The first append turns the new member into an array. The integer needs more than 32 bits,
    // and both reals must be written with enough digits to read back equal.
    value[u"n"].append(-12345678901234);
    value[u"n"].append(0.1);
    value[u"n"].append(-1e-300);
    std::u16string text;
    ASSERT_TRUE(WriteJsonText(value, text));
    ProtoValue back;
    ASSERT_TRUE(ParseJsonText(text, back));
    EXPECT_EQ(back, value);

    std::string utf8 = ToUtf8(text);
    ProtoValue fromBytes;
    ASSERT_TRUE(ParseJsonBytes(utf8, fromBytes));
    EXPECT_EQ(fromBytes, value);
}

TEST_F(JsonLogTest, SyntaxErrorIsLoggedAndLeavesTheTarget) {
    struct Case {
        const char* name;
        std::u16string input;
        bool asBytes;
    };
    // Each input must fail, log one record and leave its target alone. The last one opens 5000
    // arrays and closes none.
    const Case cases[] = {
        {"text", u"{\"a\":1,,}", false},
        {"bytes", u"[1, \x6C49", true},
        {"nested too deep", std::u16string(5000, u'['), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtoValue target(u"before");
        const bool parsed =
            c.asBytes ? ParseJsonBytes(ToUtf8(c.input), target) : ParseJsonText(c.input, target);
        EXPECT_FALSE(parsed);
        EXPECT_EQ(target, ProtoValue(u"before"));
    }

    const std::vector<std::u16string> lines = Lines();
    // Stops here on a wrong count, because the loop below uses the same index for lines and cases.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::u16string& line = lines[i];
        EXPECT_NE(line.find(u"[ERRO]"), std::u16string::npos) << ToUtf8(line);
        const std::u16string tag = u"[util\\ProtoValueJsonConvertor:";
        const size_t tagAt = line.find(tag);
        ASSERT_NE(tagAt, std::u16string::npos) << ToUtf8(line);
        // The message starts right after the bracket that closes the tag. It repeats the whole
        // input as text, also where the parser was given bytes.
        const size_t messageAt = line.find(u"]", tagAt) + 1;
        const std::u16string head =
            u"\x89E3\x6790 AddGameInvite json\x5931\x8D25\xFF0C"
            u"data:" +
            cases[i].input + u" error:";
        ASSERT_EQ(line.compare(messageAt, head.size(), head), 0) << ToUtf8(line);
        const std::u16string errors = line.substr(messageAt + head.size());
        EXPECT_GT(errors.size(), 2u) << ToUtf8(line);  // the reader's own text follows
    }
    EXPECT_NE(lines[0].find(u"* Line 1, Column"), std::u16string::npos);
}

}  // namespace
