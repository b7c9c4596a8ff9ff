// Version triples: what is valid, what is older, and the main window's version line reader.
#include "Updater/Version.h"

#include <gtest/gtest.h>

#include "commonlib/util/Encoding.h"

namespace {

struct ParseRow {
    const char16_t* text;
    bool valid;
    uint16_t major, minor, patch;
};

void PrintTo(const ParseRow& row, std::ostream* out) {
    *out << '"' << ToUtf8(row.text) << '"' << (row.valid ? " is a version" : " is refused");
}

class VersionParse : public testing::TestWithParam<ParseRow> {};

TEST_P(VersionParse, ReadsOnlyThreeDottedNumbersUpTo65534) {
    const ParseRow& row = GetParam();
    CVersion v = CVersion::Parse(row.text);
    EXPECT_EQ(v.valid, row.valid);
    if (row.valid) {
        EXPECT_EQ(v.major, row.major);
        EXPECT_EQ(v.minor, row.minor);
        EXPECT_EQ(v.patch, row.patch);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VersionParse,
    testing::Values(ParseRow{u"2.1.784", true, 2, 1, 784}, ParseRow{u"  1.0.0 \t", true, 1, 0, 0},
                    ParseRow{u"65534.65534.65534", true, 65534, 65534, 65534}, ParseRow{u"65535.0.0", false},
                    ParseRow{u"1.2", false}, ParseRow{u"1.2.3.4", false}, ParseRow{u"1..3", false},
                    ParseRow{u"1.2.3a", false}, ParseRow{u"1 .2.3", false}, ParseRow{u"-1.2.3", false},
                    ParseRow{u"", false}, ParseRow{u"..\\..\\x", false},
                    ParseRow{u"99999999999999999999.1.1", false}));

TEST(VersionCompare, OlderOnlyWhenBothAreValidAndSmallerInOrder) {
    auto older = [](const char16_t* a, const char16_t* b) {
        return CVersion::Parse(a).IsOlderThan(CVersion::Parse(b));
    };
    EXPECT_TRUE(older(u"2.1.783", u"2.1.784"));
    EXPECT_TRUE(older(u"1.9.999", u"2.0.0"));
    EXPECT_FALSE(older(u"2.1.784", u"2.1.784"));
    EXPECT_FALSE(older(u"2.2.0", u"2.1.784"));
    EXPECT_FALSE(older(u"garbage", u"2.1.784"));
    EXPECT_FALSE(older(u"2.1.0", u""));
}

TEST(VersionFromBody, TheFirstExactVersionLineCountsWithWhiteSpaceTrimmed) {
    EXPECT_EQ(ReadVersionFromBody("[Install]\r\nUrl=x\r\n  Version  =  2.3.4  \r\nVersion=9.9.9\n"),
              u"2.3.4");
    EXPECT_EQ(ReadVersionFromBody("[Other]\nVersion=1.0.1"), u"1.0.1");
    EXPECT_FALSE(ReadVersionFromBody("[Install]\nversion=1.0.1\nVERSION=1.0.2\n").has_value());
    EXPECT_FALSE(ReadVersionFromBody("Version 1.0.1\n").has_value());
    EXPECT_FALSE(ReadVersionFromBody("").has_value());
}

}  // namespace
