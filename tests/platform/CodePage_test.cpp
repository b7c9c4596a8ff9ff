#include <gtest/gtest.h>

#include "platform/CodePage.h"

TEST(CodePage, Utf8RoundTripsEveryPlane) {
    std::u16string text = u"ascii é 中文 \U0001F600 end";
    std::string utf8 = platform::Utf16ToUtf8(text);
    EXPECT_EQ(utf8, "ascii \xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 end");
    EXPECT_EQ(platform::Utf8ToUtf16(utf8), text);
}

TEST(CodePage, MalformedInputBecomesReplacementCharacters) {
    // Truncated sequence, overlong form, stray continuation byte, lone surrogate.
    EXPECT_EQ(platform::Utf8ToUtf16("a\xE4\xB8"), u"a\uFFFD\uFFFD");
    EXPECT_EQ(platform::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
    EXPECT_EQ(platform::Utf8ToUtf16("\x80z"), u"\uFFFDz");
    std::u16string lone = u"x";
    lone.push_back(static_cast<char16_t>(0xD800));
    EXPECT_EQ(platform::Utf16ToUtf8(lone), "x\xEF\xBF\xBD");
}

TEST(CodePage, Cp936RepresentsChineseAndReplacesTheRestWithSpaces) {
    ASSERT_TRUE(platform::SetAnsiCodePage("CP936"));
    EXPECT_EQ(platform::Utf16ToAnsi(u"中a"),
              "\xD6\xD0"
              "a");
    EXPECT_EQ(platform::AnsiToUtf16("\xD6\xD0"
                                    "a"),
              u"中a");
    // Characters without a CP936 form: one space each, a surrogate pair counting once.
    EXPECT_EQ(platform::Utf16ToAnsi(u"a\U0001F600b\u0E01c"), "a b c");
    EXPECT_FALSE(platform::SetAnsiCodePage("NO-SUCH-CODEPAGE"));
    EXPECT_EQ(platform::GetAnsiCodePage(), "CP936");
    ASSERT_TRUE(platform::SetAnsiCodePage("UTF-8"));
    EXPECT_EQ(platform::Utf16ToAnsi(u"中"), "\xE4\xB8\xAD");
}

TEST(CodePage, HostBytesThatAreNotUtf8RoundTripThroughEscapeUnits) {
    struct Case {
        std::string host;
        std::u16string wide;
    } cases[] = {
        {"plain \xC3\xA9", u"plain é"},
        {"\xFF\xFE", u"\xDCFF\xDCFE"},
        {"a\xE4\xB8", u"a\xDCE4\xDCB8"},          // a truncated sequence: each byte alone
        {"\xC0\xAF", u"\xDCC0\xDCAF"},            // an overlong form
        {"\xED\xB3\xBF", u"\xDCED\xDCB3\xDCBF"},  // an encoded surrogate is no UTF-8 either
        {"\xF0\x9F\x98\x80\x80", u"\U0001F600\xDC80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::HostToUtf16(c.host), c.wide) << c.host;
        EXPECT_EQ(platform::Utf16ToHost(c.wide), c.host) << c.host;
    }
    // Lone surrogates outside the escape range still have no host form.
    std::u16string lone = u"x";
    lone.push_back(static_cast<char16_t>(0xDC7F));
    EXPECT_EQ(platform::Utf16ToHost(lone), "x\xEF\xBF\xBD");
}
