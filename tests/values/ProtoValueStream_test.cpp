/*
 * Checks the binary encoding of ProtoValue and the byte streams beneath it. Values are encoded and
 * compared with bytes written out in hex, hand-made bytes are decoded, and generated trees go both
 * ways. Much of the rest feeds the reader input that lies about its lengths, is cut short or nests
 * too deeply, and checks that it is refused without large allocations. The final tests cover plain
 * buffer reads, the growth of an output buffer and its error reporting.
 */
#include "commonlib/core/ProtoValueStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "tests/values/AllocationProbe.h"

namespace {

// Expects two hex digits for each byte and skips blanks between them, so "AC 02" gives two bytes.
std::string Hex(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// A failure is recorded but does not stop the caller, which then compares whatever was written.
std::string Encode(const ProtoValue& value) {
    std::string out;
    EXPECT_TRUE(SerializeProtoValue(value, out));
    return out;
}

// b is added before a on purpose: the expected bytes list a first, so the encoding follows key
// order and not the order of insertion.
ProtoValue TwoMemberObject() {
    ProtoValue object;
    object[u"b"] = ProtoValue();
    object[u"a"] = 1;
    return object;
}

TEST(ProtoValueEncoding, KnownByteVectors) {
    ProtoValue nested;
    nested[u"k"].append(ProtoValue(std::string("\x00\xff", 2)));
    struct Case {
        const char* name;
        ProtoValue value;
        std::string hex;
    };
    // A tag byte comes first. Integers follow in groups of seven bits, lowest first, with the high
    // bit set while more follow: 300 is 2C with that bit, so AC, then 02, as 44 + 2 * 128 = 300. A
    // negative number is taken as unsigned 64-bit and needs ten bytes. Lengths count bytes, so
    // "ab" has length 4, and reals are eight bytes, lowest first.
    const Case cases[] = {
        {"null", ProtoValue(), "00"},
        {"integer 0", ProtoValue(0), "01 00"},
        {"integer 300", ProtoValue(300), "01 AC 02"},
        {"integer -1", ProtoValue(-1), "01 FF FF FF FF FF FF FF FF FF 01"},
        {"integer min", ProtoValue(std::numeric_limits<int64_t>::min()), "01 80 80 80 80 80 80 80 80 80 01"},
        {"real 1.0", ProtoValue(1.0), "02 00 00 00 00 00 00 F0 3F"},
        {"real -0.0", ProtoValue(-0.0), "02 00 00 00 00 00 00 00 80"},
        {"bytes", ProtoValue(std::string("\x00\xff", 2)), "03 02 00 FF"},
        {"string ab", ProtoValue(u"ab"), "04 04 61 00 62 00"},
        {"string beyond the BMP", ProtoValue(u"\xD83D\xDE00"), "04 04 3D D8 00 DE"},
        {"two-member object", TwoMemberObject(), "06 02 02 61 00 01 01 02 62 00 00"},
        {"empty array", ProtoValue(ProtoValue::Array), "05 00"},
        {"empty object", ProtoValue(ProtoValue::Object), "06 00"},
        {"nested", nested, "06 01 02 6B 00 05 01 03 02 00 FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.value), Hex(c.hex));
    }
}

TEST(ProtoValueEncoding, ReadingBytes) {
    // Expected results for input that ends early. A claim of two elements with just a 5 present
    // gives 5 and Null; for the nested case the inner array is complete and the outer one gets two
    // Nulls.
    ProtoValue padded;
    padded.append(5);
    padded.append(ProtoValue());
    ProtoValue innerPadded;
    innerPadded.append(ProtoValue());
    ProtoValue outerPadded;
    outerPadded.append(innerPadded);
    outerPadded.append(ProtoValue());
    outerPadded.append(ProtoValue());
    ProtoValue onlyA;
    onlyA[u"a"] = 1;
    ProtoValue secondWins;
    secondWins[u"a"] = 2;
    ProtoValue nulKey;
    nulKey[u"a"] = ProtoValue();

    struct Case {
        const char* name;
        std::string hex;
        int64_t used;  // -1: malformed
        ProtoValue expected;
    };
    // A count is held against the bytes that remain. "05 02 01 05" claims two elements with two
    // bytes left, so it is accepted and padded; "05 03 00" claims three with one byte left and is
    // malformed. An object cut short is not padded: a key without its value is dropped.
    const Case cases[] = {
        {"integer 300", "01 AC 02", 3, 300},
        {"integer -1", "01 FF FF FF FF FF FF FF FF FF 01", 11, -1},
        {"real 1.0", "02 00 00 00 00 00 00 F0 3F", 9, 1.0},
        {"string ab", "04 04 61 00 62 00", 6, u"ab"},
        {"two-member object", "06 02 02 61 00 01 01 02 62 00 00", 11, TwoMemberObject()},
        {"empty array reads as null", "05 00", 2, ProtoValue()},
        {"empty object reads as null", "06 00", 2, ProtoValue()},
        {"only the first value is read", "00 01 05", 1, ProtoValue()},
        {"odd string length drops the last byte", "04 03 61 00 62", 5, u"a"},
        {"empty bytes", "03 00", 2, ProtoValue(std::string())},
        {"array cut short is padded with null", "05 02 01 05", 4, padded},
        {"nested cut short", "05 03 05 01 00", 5, outerPadded},
        {"object cut before a key", "06 02 02 61 00 01 01", 7, onlyA},
        {"object cut before a value", "06 01 02 61 00", 5, ProtoValue()},
        {"duplicate key: the last wins", "06 02 02 61 00 01 01 02 61 00 01 02", 12, secondWins},
        {"key ends at its first NUL unit", "06 01 04 61 00 00 00 00", 8, nulKey},
        {"tag 7", "07", -1, {}},
        {"tag 255", "FF 00", -1, {}},
        {"eleven-byte varint", "01 FF FF FF FF FF FF FF FF FF FF 01", -1, {}},
        {"integer without payload", "01", -1, {}},
        {"varint cut off", "01 AC", -1, {}},
        {"real cut off", "02 00 00 00 00 00 00 F0", -1, {}},
        {"real without payload", "02", -1, {}},
        {"bytes without length", "03", -1, {}},
        {"lying bytes length", "03 E8 07" + Repeat(" 00", 10), -1, {}},
        {"lying string length", "04 05 61 00", -1, {}},
        {"lying array count", "05 03 00", -1, {}},
        {"lying object count", "06 05 00", -1, {}},
        {"lying key length", "06 01 08 61 00", -1, {}},
        {"malformed element", "05 01 09", -1, {}},
        {"malformed member value", "06 01 02 61 00 07", -1, {}},
        {"count larger than 32 bits", "05 FF FF FF FF FF FF FF FF FF 01 00", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Hex(c.hex);
        IProtoValueStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        ProtoValue target;
        EXPECT_EQ(stream.ReadValue(target), c.used);
        // After malformed input the target's content is not checked, so callers should not count
        // on it.
        if (c.used >= 0) {
            EXPECT_EQ(target, c.expected);
        }
        ProtoValue parsed;
        // Parsing succeeds when at least one byte was used, even if others follow: "00 01 05" is
        // accepted after its first byte.
        EXPECT_EQ(ParseProtoValue(parsed, bytes), c.used > 0);
    }

    ProtoValue untouched(u"keep");
    // Empty input is neither a value nor malformed: the stream reports 0 bytes used, while
    // ParseProtoValue turns that into failure. The target stays as it was in both.
    IProtoValueStream empty(nullptr, 0);
    EXPECT_EQ(empty.ReadValue(untouched), 0);
    EXPECT_EQ(untouched.string(), u"keep");
    EXPECT_FALSE(ParseProtoValue(untouched, std::string()));
}

// Decoded members join those already in the target, so reusing a value mixes old and new content.
TEST(ProtoValueEncoding, ReadingMergesIntoAContainerTarget) {
    ProtoValue target;
    target[u"old"] = 1;
    ASSERT_TRUE(ParseProtoValue(target, Hex("06 01 02 61 00 01 02")));
    EXPECT_EQ(target.size(), 2u);
    EXPECT_EQ(target[u"a"].integer(), 2);

    ProtoValue kept(7);
    ASSERT_TRUE(ParseProtoValue(kept, Hex("05 00")));
    EXPECT_EQ(kept.integer(), 7);  // a count of 0 leaves the target as it was
}

TEST(ProtoValueEncoding, LyingLengthAllocatesNothingForIt) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // E8 07 decodes to 104 + 7 * 128 = 1000, with ten bytes behind it. The string length of 2^32
    // would become 0 if cut to 32 bits and would then pass as an empty string.
    const Case cases[] = {
        {"bytes 1000 of 10", Hex("03 E8 07") + std::string(10, 'x')},
        {"bytes 2^40", Hex("03 80 80 80 80 80 20") + std::string(10, 'x')},
        {"string 2^32", Hex("04 80 80 80 80 10") + std::string(10, 'x')},
        {"array 2^30", Hex("05 80 80 80 80 04") + std::string(10, '\0')},
        {"object 2^30", Hex("06 80 80 80 80 04") + std::string(10, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtoValue target;
        // The probe is armed for the parse alone, and the checks wait until it is disarmed,
        // because allocations made by the test framework would count too. The limit of 1000 is the
        // smallest length claimed above.
        allocation_probe::Arm();
        const bool parsed = ParseProtoValue(target, c.bytes);
        const size_t largest = allocation_probe::Disarm();
        EXPECT_FALSE(parsed);
        EXPECT_LT(largest, 1000u);
    }
}

// Each level is an array with one element, and the innermost element is Null: depth 2 gives 05 01
// 05 01 00. The zero byte is added by count because a "\0" literal would convert to an empty
// string.
std::string NestedArrays(int depth) {
    return Repeat("\x05\x01", depth) + std::string(1, '\0');
}

// Builds from the inside out the tree that NestedArrays spells in bytes. Moving avoids copying the
// whole inner tree at each level.
ProtoValue NestedValue(int depth) {
    ProtoValue value;
    for (int i = 0; i < depth; ++i) {
        ProtoValue outer;
        outer.append(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// The limit itself is still allowed and one level more is refused, for reading as well as writing.
// Nested objects are refused past it too.
TEST(ProtoValueEncoding, NestingLimit) {
    ProtoValue target;
    EXPECT_TRUE(ParseProtoValue(target, NestedArrays(kMaxProtoValueNesting)));
    EXPECT_FALSE(ParseProtoValue(target, NestedArrays(kMaxProtoValueNesting + 1)));
    EXPECT_FALSE(ParseProtoValue(target, NestedArrays(200000)));  // no stack exhaustion
    EXPECT_FALSE(ParseProtoValue(target, Repeat(Hex("06 01 02 61 00"), kMaxProtoValueNesting + 1) + '\0'));

    std::string out = "previous";
    EXPECT_TRUE(SerializeProtoValue(NestedValue(kMaxProtoValueNesting), out));
    EXPECT_EQ(out, NestedArrays(kMaxProtoValueNesting));
    out = "previous";
    EXPECT_FALSE(SerializeProtoValue(NestedValue(kMaxProtoValueNesting + 1), out));
    // A refused write leaves the caller's earlier output in place.
    EXPECT_EQ(out, "previous");
}

TEST(ProtoValueEncoding, NestedCutsCannotMultiplyPadding) {
    // Each level claims every byte left after it; a cut at the bottom would
    // make each of the 40 levels pad itself with Nulls.
    const int levels = 40;
    std::string bytes;
    const int total = 2 * levels + 1;
    for (int i = 0; i < levels; ++i) {
        bytes += '\x05';
        // With 81 bytes in total, the first level claims 79 elements and the last claims 1, so
        // each count alone fits the bytes left. Padding each level would still create 78 + 76 +
        // ... + 2 = 1560 Nulls from these 81 bytes, and deeper nesting would make it worse.
        bytes += static_cast<char>(total - (2 * i + 2));
    }
    bytes += '\0';
    ProtoValue target;
    EXPECT_FALSE(ParseProtoValue(target, bytes));
}

TEST(ProtoValueEncoding, Varints) {
    struct Case {
        uint64_t value;
        int32_t length;
    };
    // Each byte carries seven bits, so the length changes between 127 and 128 and between 16383
    // and 16384. Nine bytes hold 63 bits, which leaves the top bit of 2^63 to a tenth.
    const Case cases[] = {
        {0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {uint64_t{1} << 63, 10}, {UINT64_MAX, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        OProtoValueStream out;
        EXPECT_EQ(out.WriteVarint(c.value), c.length);
        IProtoValueStream in(out.Data(), out.Length());
        uint64_t read = 0;
        EXPECT_EQ(in.ReadVarint(read), c.length);
        EXPECT_EQ(read, c.value);
    }
    struct Bad {
        const char* hex;
        int32_t result;
    };
    // No input gives 0, while a number that is cut off or runs past ten bytes gives -1.
    const Bad bad[] = {{"", 0}, {"80", -1}, {"FF FF FF FF FF FF FF FF FF FF 01", -1}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.hex);
        const std::string bytes = Hex(b.hex);
        IProtoValueStream in(bytes.data(), static_cast<uint32_t>(bytes.size()));
        uint64_t read = 0;
        EXPECT_EQ(in.ReadVarint(read), b.result);
    }
}

// Random trees of every type. Containers are never empty (an empty one reads
// back as Null), object keys hold no NUL unit (a key ends at its first one),
// and no real is NaN (NaN equals nothing).
class TreeGenerator {
public:
    explicit TreeGenerator(uint64_t seed) : m_rng(seed) {}

    ProtoValue Make(int depth) {
        // At depth 0 the draw is limited to types 0 to 3, none of which calls Make again, so the
        // recursion ends.
        const int type = Pick(depth > 0 ? 6 : 4);
        switch (type) {
            case 0:
                return {};
            case 1:
                // Half of the integers use all 64 bits. The others lie between -150 and 149, so
                // that short encodings and small negative numbers turn up as well.
                return Pick(2) == 0 ? ProtoValue(static_cast<int64_t>(m_rng())) : ProtoValue(Pick(300) - 150);
            case 2:
                return Real();
            case 3:
                return Pick(2) == 0 ? ProtoValue(Text(false)) : ProtoValue(Bytes());
            case 4:
                return ProtoValue(Text(false));
            case 5: {
                ProtoValue array;
                // Draws 1 to 5 elements, each with one level less to go.
                for (int n = 1 + Pick(5); n > 0; --n) {
                    array.append(Make(depth - 1));
                }
                return array;
            }
            default: {
                ProtoValue object;
                for (int n = 1 + Pick(5); n > 0; --n) {
                    object[Text(true)] = Make(depth - 1);
                }
                return object;
            }
        }
    }

private:
    int Pick(int n) { return static_cast<int>(m_rng() % static_cast<uint64_t>(n)); }

    ProtoValue Real() {
        switch (Pick(4)) {
            case 0:
                return std::numeric_limits<double>::infinity();
            case 1:
                return -0.0;
            default: {
                // Any 64 random bits make a double, including tiny and huge ones; a NaN is swapped
                // for 0.5.
                double d = std::bit_cast<double>(m_rng());
                return std::isnan(d) ? 0.5 : d;
            }
        }
    }

    std::u16string Text(bool key) {
        std::u16string text;
        for (int n = Pick(12); n > 0; --n) {
            // About one unit in three is a raw 16-bit value, which can be half of a surrogate
            // pair; the rest are letters from a to z.
            char16_t unit = static_cast<char16_t>(Pick(3) == 0 ? m_rng() : u'a' + Pick(26));
            if (key && unit == 0) {
                unit = u'z';
            }
            text.push_back(unit);
        }
        return text;
    }

    std::string Bytes() {
        std::string bytes;
        for (int n = Pick(20); n > 0; --n) {
            bytes.push_back(static_cast<char>(m_rng()));
        }
        return bytes;
    }

    std::mt19937_64 m_rng;
};

TEST(ProtoValueEncoding, RoundTripOfGeneratedTrees) {
    // The seed fixes the whole tree, so the number in a failure's trace is enough to build it
    // again. Depths run from 0 to 5.
    for (uint64_t seed = 1; seed <= 500; ++seed) {
        SCOPED_TRACE(seed);
        TreeGenerator generator(seed);
        const ProtoValue tree = generator.Make(static_cast<int>(seed % 6));
        std::string bytes;
        ASSERT_TRUE(SerializeProtoValue(tree, bytes));

        IProtoValueStream in(bytes.data(), static_cast<uint32_t>(bytes.size()));
        ProtoValue back;
        // The reader must use up exactly the bytes that were written.
        ASSERT_EQ(in.ReadValue(back), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(back, tree);
        // Encoding again catches what comparing values can hide: -0.0 equals 0.0, yet their bytes
        // differ.
        EXPECT_EQ(Encode(back), bytes);
    }
}

TEST(ProtoValueEncoding, RealBitsSurvive) {
    // A NaN whose lowest bit is also set. Since a NaN does not equal itself, the test compares
    // bytes, and that low bit must still be there afterwards.
    const std::string nan = Hex("02 01 00 00 00 00 00 F8 7F");
    ProtoValue value;
    ASSERT_TRUE(ParseProtoValue(value, nan));
    EXPECT_TRUE(std::isnan(value.real()));
    EXPECT_EQ(Encode(value), nan);
}

TEST(BufferStreams, ReadRules) {
    const std::string data = "abcdef";
    IBufferStream in(data.data(), 6);
    EXPECT_EQ(in.GetSize(), 6u);
    char buffer[8] = {};
    struct Step {
        int32_t count;
        int32_t result;
        uint32_t positionAfter;
    };
    // A read is all or nothing: asking for 3 with 2 bytes left gives -1 and does not move the
    // position. Exactly at the end a read gives 0 instead.
    const Step steps[] = {{4, 4, 4}, {3, -1, 4}, {-1, -1, 4}, {2, 2, 6}, {1, 0, 6}, {0, 0, 6}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.count);
        EXPECT_EQ(in.Read(buffer, s.count), s.result);
        EXPECT_EQ(in.Position(), s.positionAfter);
    }
    EXPECT_EQ(std::string(buffer, 2), "ef");

    std::string source = "owned copy";
    IBufferStream owned(source);
    // Overwriting the source shows that the stream built from a string holds its own copy.
    source.assign(source.size(), '?');
    char copy[10];
    EXPECT_TRUE(owned.Owns());
    EXPECT_EQ(owned.Read(copy, 10), 10);
    EXPECT_EQ(std::string(copy, 10), "owned copy");
    owned.Close();
    EXPECT_EQ(owned.GetSize(), 0u);
    EXPECT_EQ(owned.Read(copy, 1), 0);
}

TEST(BufferStreams, WriteGrowth) {
    struct Case {
        uint32_t initial;
        std::vector<int32_t> writes;
        uint32_t capacity;
    };
    // The capacity doubles until the content and 10 spare bytes fit, and an empty buffer starts at
    // 524288. So 524278 bytes still fit there, while 524279 need 1048576. From 65535, a write of
    // 300000 doubles three times to 524280.
    const Case cases[] = {
        {0, {1}, 524288},          {0, {524278}, 524288},
        {0, {524279}, 1048576},    {0, {600000, 600000}, 2097152},
        {65535, {65525}, 65535},   {65535, {65525, 1}, 131070},
        {65535, {300000}, 524280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        OBufferStream out(c.initial);
        EXPECT_EQ(out.Capacity(), c.initial);
        uint32_t total = 0;
        for (int32_t n : c.writes) {
            // The letter depends on the offset, so the two large chunks differ and a chunk copied
            // to the wrong place would show.
            const std::string chunk(static_cast<size_t>(n), static_cast<char>('a' + total % 26));
            ASSERT_EQ(out.Write(chunk.data(), n), n);
            EXPECT_EQ(out.View().substr(total), chunk);  // earlier content kept, new appended
            total += static_cast<uint32_t>(n);
        }
        EXPECT_EQ(out.Length(), total);
        EXPECT_EQ(out.Capacity(), c.capacity);
    }
}

TEST(BufferStreams, WriteFailuresAndRelease) {
    OBufferStream out(16);
    // A negative count writes nothing and records the error's kind and code in the stream.
    EXPECT_EQ(out.Write("x", -1), -1);
    EXPECT_EQ(out.errorKind, kStreamUser);
    EXPECT_EQ(out.errorCode, static_cast<int32_t>(platform::ERROR_INVALID_PARAMETER));
    EXPECT_STREQ(ErrorCategoryName(out.errorKind), "user");
    EXPECT_EQ(out.Length(), 0u);

    ASSERT_EQ(out.Write("abc", 3), 3);
    // Reset gives up the buffer as well as the content, yet the stream can be written to again.
    out.Reset();
    EXPECT_EQ(out.Length(), 0u);
    EXPECT_EQ(out.Capacity(), 0u);
    ASSERT_EQ(out.Write("de", 2), 2);
    EXPECT_EQ(out.View(), "de");
    out.Close();
    EXPECT_EQ(out.Length(), 0u);
    EXPECT_EQ(out.Capacity(), 0u);

    const char* names[] = {"ok", "sys", "crt", "user", "http", "curl", "webkit", "dp"};
    // The position in names is the numeric kind, so reordering the kinds breaks this check.
    // Numbers outside the range give an empty name, not a null pointer.
    for (int32_t kind = 0; kind < 8; ++kind) {
        EXPECT_STREQ(ErrorCategoryName(kind), names[kind]);
    }
    EXPECT_STREQ(ErrorCategoryName(8), "");
    EXPECT_STREQ(ErrorCategoryName(-1), "");
}

}  // namespace
