// Layout flow and the XML layout builder.

#include <gtest/gtest.h>

#include "ToolkitTestSupport.h"
#include "toolkit/Builder.h"
#include "toolkit/Containers.h"
#include "toolkit/Controls.h"

using namespace toolkit;
using toolkit_test::RecordingOwner;

namespace {

struct Window {
    RecordingOwner owner;
    Manager manager{&owner};
    // A failed build is recorded but does not stop the test, so read the first failure: it carries
    // the builder's message.
    explicit Window(const std::string& xml) {
        std::u16string error;
        EXPECT_TRUE(BuildWindow(xml, manager, &error)) << Utf8(error);
    }
    // An unknown name fails the test and yields an empty rectangle, so the remaining checks still
    // run instead of dereferencing null.
    Rect Pos(std::u16string_view name) {
        Control* c = manager.FindControl(name);
        EXPECT_NE(c, nullptr) << Utf8(name);
        return c != nullptr ? c->GetPos() : Rect{};
    }
};

}  // namespace

// Of 100 pixels, a takes 20 and c takes 10 plus 5 of vertical padding, leaving 65 for b and d. The
// odd pixel goes to the last: b gets 32, d gets 33. The hidden control takes no space, and the
// floating one lies at its own pos.
TEST(LayoutFlow, VerticalGivesFixedHeightsFirstAndSharesTheRest) {
    Window w(R"(<Window size="200,100"><VerticalLayout name="root">
        <Control name="a" height="20"/>
        <Control name="b"/>
        <Control name="c" height="10" padding="5,3,5,2"/>
        <Control name="hidden" height="40" visible="false"/>
        <Control name="d"/>
        <Control name="f" float="true" pos="7,8,17,28"/>
      </VerticalLayout></Window>)");
    EXPECT_EQ(w.Pos(u"root"), (Rect{0, 0, 200, 100}));
    EXPECT_EQ(w.Pos(u"a"), (Rect{0, 0, 200, 20}));
    EXPECT_EQ(w.Pos(u"b"), (Rect{0, 20, 200, 52}));
    // Begins 3 below the end of b at 52, and its lower padding of 2 moves d to 67. The side
    // padding of 5 narrows it to 5..195.
    EXPECT_EQ(w.Pos(u"c"), (Rect{5, 55, 195, 65}));
    EXPECT_EQ(w.Pos(u"d"), (Rect{0, 67, 200, 100}));
    EXPECT_EQ(w.Pos(u"f"), (Rect{7, 8, 17, 28}));
}

TEST(LayoutFlow, HorizontalFlowsAcrossWithInsetAndChildPadding) {
    Window w(R"(<Window size="300,40"><HorizontalLayout name="row" inset="10,5,10,5" childpadding="4">
        <Label name="spacer" width="16" height="15"/>
        <Option name="opt" width="82" height="16"/>
        <Control name="rest"/>
        <Button name="floating" float="true" pos="200,2,277,17"/>
      </HorizontalLayout></Window>)");
    // The inset leaves 10..290 across and 5..35 down. Each control starts 4 after the one before:
    // 10 + 16 + 4 = 30, then 30 + 82 + 4 = 116. Whatever remains goes to the control without a
    // width.
    EXPECT_EQ(w.Pos(u"spacer"), (Rect{10, 5, 26, 20}));
    EXPECT_EQ(w.Pos(u"opt"), (Rect{30, 5, 112, 21}));
    EXPECT_EQ(w.Pos(u"rest"), (Rect{116, 5, 290, 35}));
    // Floating children are placed from the container's own corner, not its inset.
    EXPECT_EQ(w.Pos(u"floating"), (Rect{200, 2, 277, 17}));

    // Resizing the window flows everything again.
    w.manager.SetClientSize({400, 40});
    // Only the control without a width takes up the 100 added pixels; its left edge stays at 116.
    EXPECT_EQ(w.Pos(u"rest"), (Rect{116, 5, 390, 35}));
}

TEST(LayoutFlow, TabShowsOnePageAndLaysOutAll) {
    Window w(R"(<Window size="100,50"><TabLayout name="tabs">
        <VerticalLayout name="p0"><Button name="b0" height="10"/></VerticalLayout>
        <VerticalLayout name="p1"><Control/><Button name="b1" height="10"/></VerticalLayout>
      </TabLayout></Window>)");
    auto* tabs = w.manager.Find<TabLayout>(u"tabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_TRUE(w.manager.FindControl(u"b0")->IsShown());
    EXPECT_FALSE(w.manager.FindControl(u"b1")->IsShown());
    // The hidden page already has its places.
    EXPECT_EQ(w.Pos(u"b1"), (Rect{0, 40, 100, 50}));
    // The point lies inside the place of b1, but hit testing passes over the hidden page and finds
    // the visible one. After the switch below, the same point finds b1.
    EXPECT_EQ(w.manager.FindControlAt({50, 45}), w.manager.FindControl(u"p0"));

    // With two pages only 0 and 1 are valid; other indexes are refused, not clamped to the nearest
    // page.
    EXPECT_FALSE(tabs->SelectItem(2));
    EXPECT_FALSE(tabs->SelectItem(-1));
    EXPECT_TRUE(tabs->SelectItem(1));
    EXPECT_TRUE(w.manager.FindControl(u"b1")->IsShown());
    EXPECT_FALSE(w.manager.FindControl(u"b0")->IsShown());
    EXPECT_EQ(w.manager.FindControlAt({50, 45}), w.manager.FindControl(u"b1"));
}

TEST(LayoutFlow, FloatingControlsKeepWhereTheyAreMovedAndPosKeepsSetSizes) {
    Window w(R"(<Window size="540,100"><VerticalLayout>
        <Control/>
        <VerticalLayout name="strip" height="40">
          <Label name="bubble" float="true" pos="0,4,28,28"/>
          <Button name="link" float="true" pos="112,2,182,17"/>
        </VerticalLayout>
      </VerticalLayout></Window>)");
    auto* bubble = w.manager.FindControl(u"bubble");
    // The strip fills the bottom 40 of 100, so it starts at 60, and the bubble's own top of 4 puts
    // it at 64.
    EXPECT_EQ(bubble->GetPos(), (Rect{0, 64, 28, 88}));
    // Move takes window coordinates, unlike pos, which counts from the container's corner. The
    // bubble keeps its new distance from the strip: 64 - 60 = 4, so when the strip starts at 80 it
    // lies at 84.
    bubble->Move({223, 64, 263, 88});
    w.manager.SetClientSize({540, 120});  // the strip moves down by 20; the bubble with it
    EXPECT_EQ(bubble->GetPos(), (Rect{223, 84, 263, 108}));

    // A size set first survives a "pos" whose far corner is 0,0.
    auto* link = w.manager.FindControl(u"link");
    // Both sizes have to be set before pos, which then supplies only the corner: 185 + 120 = 305
    // across, and 80 + 2 = 82 down to 98.
    link->SetFixedWidth(120);
    link->SetFixedHeight(16);
    ASSERT_TRUE(link->SetAttribute(u"pos", u"185,2,0,0"));
    EXPECT_EQ(link->GetPos(), (Rect{185, 82, 305, 98}));
    link->SetFixedWidth(-5);  // ignored
    EXPECT_EQ(link->GetFixedWidth(), 120);
}

TEST(LayoutBuilder, RefusesBrokenLayoutsWithAMessageAndChangesNothing) {
    struct Case {
        std::string xml;
        std::string mentions;
    };
    const Case cases[] = {
        {"<Window size=\"10,10\"><VerticalLayout>", "not well-formed"},
        {"<Layout/>", "root element"},
        {"<Window size=\"10\"><Control/></Window>", "size"},
        {"<Window size=\"10,10\"><Frobnicator name=\"x\"/></Window>", "Frobnicator \"x\": unknown element"},
        {"<Window size=\"10,10\"><Button name=\"b\" colour=\"red\"/></Window>",
         "Button \"b\": bad attribute colour"},
        {"<Window size=\"10,10\"><Button pos=\"1,2,x,4\"/></Window>", "bad attribute pos"},
        {"<Window size=\"10,10\"><Label bkimage=\"file='a.png\"/></Window>", "bad attribute bkimage"},
        {"<Window size=\"10,10\"><Label><Control/></Label></Window>", "only containers"},
        {"<Window size=\"10,10\"><Combo><Control/></Combo></Window>", "only Item"},
        {"<Window size=\"10,10\"><Control/><Control/></Window>", "more than one root"},
        {"<Window size=\"10,10\"><Font name=\"x\" size=\"12\"/><Control/></Window>", "missing id"},
        {"<Window size=\"10,10\"></Window>", "no root control"},
    };
    for (const auto& c : cases) {
        // A new owner and manager for each case, so a root left by one broken layout could not be
        // blamed on the next.
        RecordingOwner owner;
        Manager manager(&owner);
        std::u16string error;
        EXPECT_FALSE(BuildWindow(c.xml, manager, &error)) << c.xml;
        // Only a part of the message is compared, so its wording may change as long as it still
        // names the element or attribute at fault.
        EXPECT_NE(Utf8(error).find(c.mentions), std::string::npos) << c.xml << " -> " << Utf8(error);
        // Holds even where a valid control comes before the error, as in the layout with two
        // roots: the manager gets its root only from a layout that is accepted whole.
        EXPECT_EQ(manager.GetRoot(), nullptr);
    }
}

TEST(LayoutBuilder, ReadsWindowAttributesFontsAndComboItems) {
    Window w(R"(<Window size="540,462" mininfo="540,462" maxinfo="540,502" caption="0,0,0,100"
                        shadowimage="shadow.png" shadowcorner="2,4,2,3">
        <Font id="0" name="宋体" size="12" default="true"/>
        <Font id="2" name="微软雅黑" size="17" bold="true"/>
        <Combo name="c"><Item text="繁体中文" height="30" selected="true"/><Item text="English" height="30"/></Combo>
      </Window>)");
    EXPECT_EQ(w.manager.GetInitSize(), (Size{540, 462}));
    // The largest height, 502, differs from the initial 462, so mixing up the two attributes would
    // show.
    EXPECT_EQ(w.manager.GetMaxInfo(), (Size{540, 502}));
    EXPECT_EQ(w.manager.GetCaption(), (Rect{0, 0, 0, 100}));
    EXPECT_EQ(w.manager.Shadow().corner, (Rect{2, 4, 2, 3}));
    EXPECT_EQ(w.manager.Fonts().Get(2).size, 17);
    EXPECT_TRUE(w.manager.Fonts().Get(2).bold);
    // Only 0 and 2 are defined. The default is the font marked so in the layout, not the one read
    // last.
    EXPECT_EQ(w.manager.Fonts().Get(9).face, u"宋体");  // unknown index: the default font
    auto* combo = w.manager.Find<Combo>(u"c");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetCount(), 2);
    // Comes from the selected="true" on the first item, and the combo's own text follows that item
    // without anyone having clicked it.
    EXPECT_EQ(combo->GetCurSel(), 0);
    EXPECT_EQ(combo->GetText(), u"繁体中文");
    EXPECT_TRUE(w.owner.notifications.empty());  // building raises nothing
}
