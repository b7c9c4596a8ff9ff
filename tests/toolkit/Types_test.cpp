// The attribute-text parsers the layouts are written in.

#include <gtest/gtest.h>

#include "toolkit/Types.h"

using namespace toolkit;

// Each row is compared as a whole optional, so refused text must give nullopt and not a rectangle
// of the numbers read so far. Too few numbers are filled up, but a fifth is refused, and so is a
// gap between commas. 99999999999 is beyond a 32-bit integer and must not wrap into some smaller
// number.
TEST(AttributeText, Rectangles) {
    struct Case {
        std::u16string text;
        std::optional<Rect> want;
    };
    const Case cases[] = {
        {u"118,76,423,265", Rect{118, 76, 423, 265}},
        {u" 0, -3 ,0,0 ", Rect{0, -3, 0, 0}},
        {u"185,2", Rect{185, 2, 0, 0}},  // missing numbers are 0, as "pos" texts use
        {u"1,2,3,4,5", std::nullopt},
        {u"1,,3,4", std::nullopt},
        {u"a,b,c,d", std::nullopt},
        {u"1.5,2,3,4", std::nullopt},
        {u"99999999999,0,0,0", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseRect(c.text), c.want) << Utf8(c.text);
    }
}

// Eight digits carry alpha first, and six get an opaque alpha in front, so #00aaff becomes
// 0xff00aaff. Either prefix will do, but one must be there.
TEST(AttributeText, Colours) {
    struct Case {
        std::u16string text;
        std::optional<Color> want;
    };
    const Case cases[] = {
        {u"#ffabaeb4", 0xffabaeb4},    {u"#FF00AAFF", 0xff00aaff},   {u"0xff000000", 0xff000000},
        {u"#00aaff", 0xff00aaff},      {u"#fff", std::nullopt},      {u"ffabaeb4", std::nullopt},
        {u"#ffabaeb4x", std::nullopt}, {u"#-1abaeb4", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseColor(c.text), c.want) << Utf8(c.text);
    }
}

TEST(AttributeText, ImageSpecs) {
    auto bare = ParseImageSpec(u"bg4.png");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->file, u"bg4.png");
    EXPECT_FALSE(bare->source);
    EXPECT_FALSE(bare->dest);

    // The progress bar's text, with its leading blank and double blank.
    auto bar = ParseImageSpec(u" file='progress_fore.png' source='0,10,470,16'  dest='0,0,243,12' ");
    // ASSERT, not EXPECT: the lines below dereference the optional.
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->file, u"progress_fore.png");
    EXPECT_EQ(bar->source, (Rect{0, 10, 470, 16}));
    EXPECT_EQ(bar->dest, (Rect{0, 0, 243, 12}));

    auto nine = ParseImageSpec(u"file=\"route_nor.png\" corner='4,4,4,4' fade='128' hole='true'");
    ASSERT_TRUE(nine);
    EXPECT_EQ(nine->corner, (Rect{4, 4, 4, 4}));
    EXPECT_EQ(nine->fade, 128);
    EXPECT_TRUE(nine->hole);

    EXPECT_TRUE(ParseImageSpec(u"")->Empty());
    // In order: text straight after a closing quote, a quote left open, no file, an unknown key, a
    // fade of 300 where 128 is taken, and a rectangle without numbers.
    for (std::u16string bad :
         {u"file='a.png' dest='1,2,3'x", u"file='a.png", u"source='0,0,1,1'", u"file='a.png' colour='red'",
          u"file='a.png' fade='300'", u"file='a.png' dest='x'"}) {
        EXPECT_FALSE(ParseImageSpec(bad)) << Utf8(bad);
    }
}
