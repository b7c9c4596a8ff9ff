#include <gtest/gtest.h>

#include "commonlib/util/Encoding.h"
#include "platform/CodePage.h"

TEST(Encoding, EmptyConvertsToEmpty) {
    EXPECT_EQ(ToUtf8(u""), "");
    EXPECT_EQ(FromUtf8(""), u"");
    EXPECT_EQ(ToAnsi(u""), "");
    EXPECT_EQ(FromAnsi(""), u"");
}

TEST(Encoding, AnsiMissingCharacterBecomesSpace) {
    ASSERT_TRUE(platform::SetAnsiCodePage("CP936"));
    EXPECT_EQ(ToAnsi(u"x\u00C5y"), "x y");  // Å has no CP936 form
    EXPECT_EQ(FromAnsi(ToAnsi(u"安装")), u"安装");
    platform::SetAnsiCodePage("UTF-8");
}

TEST(Encoding, FormatIsPrintfWithWideArguments) {
    EXPECT_EQ(FormatW(u"CreateDirByVk:%s GetLastError %u", std::u16string(u"D:\\游戏\\"), 5u),
              u"CreateDirByVk:D:\\游戏\\ GetLastError 5");
    EXPECT_EQ(FormatW(u"%s|%s|%d|%lld", u"wide", "narrow", -3, static_cast<long long>(1) << 40),
              u"wide|narrow|-3|1099511627776");
    EXPECT_EQ(FormatW(u"[%4s]", u"ERRO"), u"[ERRO]");
    EXPECT_EQ(FormatW(u"%02d-%02x-%.2f", 7, 255, 0.977), u"07-ff-0.98");
    EXPECT_EQ(FormatA("%s:%d", "a", 1), "a:1");
    EXPECT_EQ(FormatW(u"100%%"), u"100%");
    // A missing argument yields the format itself, never undefined behaviour.
    EXPECT_EQ(FormatW(u"%s and %s", u"one"), u"%s and %s");
}

TEST(Encoding, ToTextUsesTheThreeIntegerFormats) {
    EXPECT_EQ(ToText(int32_t{-5}), u"-5");
    EXPECT_EQ(ToText(uint32_t{4294967295u}), u"4294967295");
    EXPECT_EQ(ToText(int64_t{-9000000000}), u"-9000000000");
    EXPECT_EQ(ToTextA(int64_t{9000000000}), "9000000000");
}

TEST(Encoding, StringOperations) {
    EXPECT_EQ(Trim(u" \t a b \r\n"), u"a b");
    EXPECT_EQ(Trim(u"   "), u"");
    EXPECT_EQ(StripQuotes(u"x \"C:\\a b\\l.exe\" --auto"), u"C:\\a b\\l.exe");
    EXPECT_EQ(StripQuotes(u"plain"), u"plain");
    EXPECT_EQ(StripQuotes(u"\"open"), u"open");
    EXPECT_EQ(ReplaceAll(u"a.b.c", u".", u"::"), u"a::b::c");
    EXPECT_EQ(ReplaceAll(u"aaa", u"aa", u"b"), u"ba");
    EXPECT_EQ(ToLower(u"ABC Déf"), u"abc déf");
}

TEST(Encoding, SplitListKeepsOrSkipsEmptyPieces) {
    using V = std::vector<std::u16string>;
    struct Case {
        std::u16string text;
        V kept;
        V skipped;
    } cases[] = {
        {u"a;;b", {u"a", u"", u"b"}, {u"a", u"b"}},
        {u"a;", {u"a", u""}, {u"a"}},
        {u"", {u""}, {}},
        {u";", {u"", u""}, {}},
        {u"one", {u"one"}, {u"one"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitList(c.text, false), c.kept);
        EXPECT_EQ(SplitList(c.text, true), c.skipped);
    }
    EXPECT_EQ(SplitListA("x;;y;"), (std::vector<std::string>{"x", "", "y", ""}));
    EXPECT_EQ(SplitListA(""), (std::vector<std::string>{""}));
}

TEST(Encoding, HexInBothCases) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x0F, 0xF0};
    EXPECT_EQ(ToHexLower(bytes, sizeof(bytes)), "00ab0ff0");
    EXPECT_EQ(ToHexUpper(bytes, sizeof(bytes)), "00AB0FF0");
}
