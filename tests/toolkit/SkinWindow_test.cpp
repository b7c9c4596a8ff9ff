// The two layouts of the skin, built and drawn by the toolkit alone.

#include <gtest/gtest.h>

#include "ToolkitTestSupport.h"
#include "toolkit/Containers.h"
#include "toolkit/Controls.h"
#include "toolkit/Frame.h"

using namespace toolkit;
using toolkit_test::Centre;
using toolkit_test::RecordingOwner;

namespace {

// Builds the skin's two layouts from the built-in archive and checks where controls land, what
// they say and which pixels are drawn. A test calls Build first, reaches controls by name through
// Get, and passes sizes or mouse events straight to the manager. A Frame is a picture of one
// moment, so a change of state is looked for in a frame rendered after it. The owner is declared
// before the manager that is given its address, so it is destroyed last.
struct SkinWindow : ::testing::Test {
    RecordingOwner owner;
    Manager manager{&owner};
    void Build(const std::u16string& file) {
        // A failed ASSERT here leaves only Build, not the test that called it.
        ASSERT_TRUE(toolkit_test::LoadSkin());
        ASSERT_TRUE(toolkit_test::BuildFromSkin(file, manager));
    }
    Control& Get(std::u16string_view name) {
        Control* c = manager.FindControl(name);
        EXPECT_NE(c, nullptr) << Utf8(name);
        return *c;
    }
};

}  // namespace

TEST_F(SkinWindow, MainLayoutAloneShowsTheOptionsPage) {
    Build(u"InstallPackages.xml");
    EXPECT_EQ(manager.GetClientSize(), (Size{540, 462}));
    EXPECT_EQ(manager.GetMinInfo(), (Size{540, 462}));
    EXPECT_EQ(manager.GetMaxInfo(), (Size{540, 502}));
    EXPECT_EQ(manager.Find<TabLayout>(u"tb_main")->GetCurSel(), 0);
    struct Case {
        std::u16string name;
        bool shown;
        Rect pos;  // checked when not empty
    };
    // Rects are left, top, right, bottom in window pixels. Most hidden controls have an empty one
    // and are checked for visibility alone; pro_InstallProgress has its place checked although it
    // is not shown.
    const Case cases[] = {
        {u"language_label", true, {26, 325, 110, 355}},
        {u"language_combo", true, {110, 325, 510, 355}},
        {u"about_protocol_default", true, {0, 362, 540, 392}},
        {u"opt_agree", true, {26, 364, 108, 380}},
        {u"btn_agreement", true, {112, 364, 182, 379}},
        {u"lb_and", true, {185, 364, 200, 379}},
        {u"btn_agreement1", true, {200, 364, 270, 379}},
        {u"btn_free", true, {430, 364, 507, 379}},
        {u"hlayout_install", true, {0, 392, 540, 462}},
        {u"btn_install", true, {183, 392, 358, 440}},
        {u"btn_min", true, {487, 0, 509, 22}},
        {u"btn_close", true, {514, 0, 536, 22}},
        {u"about_free", false, {}},
        {u"edit_input", false, {}},
        {u"btn_select", false, {}},
        {u"opt_auto", false, {}},
        {u"lb_tip", false, {}},
        {u"about_protocol", false, {}},
        {u"opt_agree1", false, {}},
        {u"btn_free1", false, {}},
        {u"lb_tip1", false, {}},
        {u"pro_InstallProgress", false, {0, 450, 540, 462}},
    };
    for (const auto& c : cases) {
        Control& control = Get(c.name);
        EXPECT_EQ(control.IsShown(), c.shown) << Utf8(c.name);
        if (!c.pos.IsEmpty()) {
            EXPECT_EQ(control.GetPos(), c.pos) << Utf8(c.name);
        }
    }
    EXPECT_EQ(Get(u"btn_install").GetText(), u"立即安装");
    EXPECT_EQ(Get(u"btn_close").GetToolTip(), u"关闭");
    EXPECT_EQ(Get(u"btn_min").GetToolTip(), u"最小化");
    EXPECT_TRUE(dynamic_cast<Option&>(Get(u"opt_auto")).IsSelected());
    EXPECT_EQ(dynamic_cast<Combo&>(Get(u"language_combo")).GetText(), u"繁體中文");
    EXPECT_EQ(dynamic_cast<Combo&>(Get(u"language_combo")).GetDropBoxSize(), (Size{400, 93}));

    // What is drawn: the install button's picture where the button is, and
    // nothing of the hidden customise row where it would be.
    Frame frame = Frame::Render(manager);
    auto button = manager.Images().Get(u"install_btn_nor.png");
    ASSERT_TRUE(button);
    // The button is 175 x 48, the size of its picture, so pixels map one to one: {87, 6} in the
    // picture is (270, 398) in the window.
    for (Point p : {Point{10, 24}, Point{160, 30}, Point{87, 6}}) {
        EXPECT_EQ(frame.Pixel(183 + p.x, 392 + p.y), button->Pixel(p.x, p.y));
    }
    auto background = manager.Images().Get(u"bg4.png");
    // Row 370 crosses the options row, but column 300 falls in the gap between btn_agreement1,
    // which ends at 270, and btn_free, which starts at 430, so the background shows unchanged.
    EXPECT_EQ(frame.Pixel(300, 470 - 100), background->Pixel(300, 370));
}

TEST_F(SkinWindow, CloseButtonShowsTheRightHalfOfItsPictureWhileHoveredOrPressed) {
    Build(u"InstallPackages.xml");
    auto picture = manager.Images().Get(u"btn_close.png");
    ASSERT_TRUE(picture);
    Control& close = Get(u"btn_close");
    const Rect& r = close.GetPos();
    // Compares the whole 22 x 22 button with one half of the picture.
    auto showsCell = [&](int cellLeft) {
        Frame frame = Frame::Render(manager);
        for (int y = 0; y < 22; ++y) {
            for (int x = 0; x < 22; ++x) {
                Color want = picture->Pixel(cellLeft + x, y);
                // Only fully opaque picture pixels are compared, since the others are blended with
                // what lies behind the button.
                if ((want >> 24) == 0xff && frame.Pixel(r.left + x, r.top + y) != want) {
                    return false;
                }
            }
        }
        return true;
    };
    EXPECT_TRUE(showsCell(0));
    // Shows that the two halves really differ; if they were alike, the checks below would pass
    // without any change of state.
    EXPECT_FALSE(showsCell(22));
    manager.OnMouseMove(Centre(close));
    EXPECT_TRUE(showsCell(22));
    manager.OnButtonDown(Centre(close));
    EXPECT_TRUE(showsCell(22));
    manager.OnMouseMove({300, 200});  // pressed but dragged off: back to normal
    EXPECT_TRUE(showsCell(0));
    manager.OnButtonUp({300, 200});
    // The button was pressed but released outside, at (300, 200), so no click may reach the owner.
    EXPECT_TRUE(owner.Of(u"click").empty());
}

TEST_F(SkinWindow, MessageBoxLayoutFlowsAtEveryWidthItIsShownAt) {
    Build(u"MessageBox.xml");
    EXPECT_EQ(manager.GetInitSize(), (Size{400, 180}));
    EXPECT_EQ(manager.GetCaption().bottom, 35);
    EXPECT_EQ(manager.Shadow().corner, (Rect{2, 4, 2, 3}));
    EXPECT_EQ(Get(u"lb_title").GetText(), u"退出安裝");
    EXPECT_EQ(Get(u"lb_text").GetText(), u"是否退出安装？");
    EXPECT_EQ(Get(u"lb_code").GetText(), u"");
    EXPECT_EQ(Get(u"btn_ok").GetText(), u"确定");
    EXPECT_EQ(Get(u"btn_cancel").GetText(), u"取消");
    EXPECT_EQ(Get(u"btn_cancel").GetParent(), &Get(u"hlt_btn_0"));

    struct Case {
        int width;
        bool cancel;
        int okLeft;
    };
    // The buttons stay centred as a group. Going from 400 to 580 wide moves the left edge by half
    // of 180, from 98 to 188, and hiding hlt_btn_0 at 400 moves it from 98 to 152.
    const Case cases[] = {{400, true, 98}, {400, false, 152}, {300, false, 102}, {580, true, 188}};
    for (const auto& c : cases) {
        manager.SetClientSize({c.width, 180});
        // Visibility is set on the parent of btn_cancel, so the IsShown check below proves that a
        // child follows its parent. No frame is rendered in between, so the positions must already
        // be current when read.
        Get(u"hlt_btn_0").SetVisible(c.cancel);
        EXPECT_EQ(Get(u"btn_ok").GetPos().left, c.okLeft) << c.width;
        EXPECT_EQ(Get(u"btn_close").GetPos().right, c.width - 8) << c.width;
        EXPECT_EQ(Get(u"btn_cancel").IsShown(), c.cancel);
    }

    // The shadow surrounds the box: partly transparent outside, opaque inside.
    manager.SetClientSize({400, 180});
    Frame frame = Frame::RenderWithShadow(manager);
    // The shadow's corner sizes are added to the box: 2 + 400 + 2 = 404 wide and 4 + 180 + 3 = 187
    // high.
    EXPECT_EQ(frame.Width(), 404);
    EXPECT_EQ(frame.Height(), 187);
    // The box fills rows 4 to 183 of the frame, so row 186 is the outermost row of the shadow
    // below it.
    uint32_t below = frame.Pixel(200, 186) >> 24;
    EXPECT_GT(below, 0u);
    EXPECT_LT(below, 255u);
    EXPECT_EQ(frame.Pixel(200, 100) >> 24, 255u);
}
