// Sizes at and beyond what cairo can draw, and the corner radius of a round border.

#include <gtest/gtest.h>

#include <climits>

#include "ToolkitTestSupport.h"
#include "toolkit/Builder.h"
#include "toolkit/Frame.h"
#include "toolkit/Manager.h"

using namespace toolkit;
using toolkit_test::RecordingOwner;

namespace {

// Builds small windows from inline XML and renders them without a real window, to check that
// extreme sizes are clamped to kMaxExtent and that a round border is cut by its full radius. Each
// test makes a Built, whose constructor parses the layout into its manager; a parse error is
// recorded as a failure but does not stop the test. The owner is declared before the manager
// because the manager is given its address and must be destroyed first.
struct Built {
    RecordingOwner owner;
    Manager manager{&owner};
    explicit Built(const std::string& xml) {
        std::u16string error;
        EXPECT_TRUE(BuildWindow(xml, manager, &error)) << Utf8(error);
    }
};

}  // namespace

TEST(Limits, AnOversizedWindowDrawsAtCairosLimitInsteadOfCrashing) {
    Built w(R"(<Window size="40000,20"><VerticalLayout bkcolor="#ff102030"/></Window>)");
    Frame frame = Frame::Render(w.manager);
    ASSERT_FALSE(frame.Empty());
    EXPECT_EQ(frame.Width(), kMaxExtent);
    // The last column that exists must carry the layout's colour, so the layout is clamped along
    // with the surface.
    EXPECT_EQ(frame.Pixel(kMaxExtent - 1, 10), 0xff102030u);
}

TEST(Limits, PositionsAndFixedSizesThatWouldOverflowAreClamped) {
    // In the first row right minus left is 4000000000, more than a 32-bit int holds; in the
    // second, bottom minus top is 4294967295.
    const std::string rows[] = {
        R"(pos="-2000000000,0,2000000000,10")",
        R"(pos="0,-2147483648,10,2147483647")",
        R"(width="2147483647" height="99999")",
    };
    for (const std::string& attributes : rows) {
        Built w(R"(<Window size="100,100"><Container><Control name="c" float="true" )" + attributes +
                R"(/></Container></Window>)");
        const Control* c = w.manager.FindControl(u"c");
        EXPECT_LE(c->GetFixedWidth(), kMaxExtent) << attributes;
        // The lower bound catches a difference that wrapped round to a negative size, which the
        // upper bound alone would let through.
        EXPECT_GE(c->GetFixedWidth(), 0) << attributes;
        EXPECT_LE(c->GetFixedHeight(), kMaxExtent) << attributes;
        EXPECT_GE(c->GetFixedHeight(), 0) << attributes;
        EXPECT_FALSE(Frame::Render(w.manager).Empty());
    }
}

// A radius of 4 leaves the pixel beside the corner empty; read as a diameter
// (radius 2) it would be mostly covered.
TEST(Limits, BorderRoundIsARadius) {
    Built w(R"(<Window size="20,20"><Control bkcolor="#ffffffff" borderround="4,4"/></Window>)");
    Frame frame = Frame::Render(w.manager);
    // The centre of pixel (1, 0) is (1.5, 0.5), about 4.3 from an arc centre at (4, 4) and so
    // outside a radius of 4. With radius 2 it would be about 1.6 from (2, 2), well inside.
    EXPECT_LT(frame.Pixel(1, 0) >> 24, 0x40u);
    EXPECT_LT(frame.Pixel(0, 1) >> 24, 0x40u);
    EXPECT_EQ(frame.Pixel(4, 0) >> 24, 0xffu);
    EXPECT_EQ(frame.Pixel(10, 10), 0xffffffffu);
}
