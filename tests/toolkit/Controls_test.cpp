// Pointer, keyboard, focus, timers, tooltips and popups as the controls see them.

#include <gtest/gtest.h>

#include "ToolkitTestSupport.h"
#include "toolkit/Builder.h"
#include "toolkit/Containers.h"
#include "toolkit/Controls.h"

using namespace toolkit;
using toolkit_test::Centre;
using toolkit_test::RecordingOwner;
using Seen = RecordingOwner::Seen;

namespace {

// The rows are 30, 30, 20, 20, 30 and 30 high, 160 in all, which leaves the last 100 of the 260 to
// the unnamed control at the bottom. The tests use that area as a place where nothing reacts. The
// close button floats inside the caption strip, and the combo has two items of 30 each.
const char* kLayout = R"(<Window size="300,260" caption="0,0,0,30">
  <Font id="0" name="微软雅黑" size="12" default="true"/>
  <VerticalLayout name="root">
    <Container name="title" height="30">
      <Button name="close" float="true" pos="270,0,292,22" tooltip="关闭"/>
    </Container>
    <Button name="ok" height="30" text="OK"/>
    <Option name="check" height="20"/>
    <HorizontalLayout height="20"><Option name="r1" group="g" selected="true"/><Option name="r2" group="g"/></HorizontalLayout>
    <Edit name="edit" height="30" maxchar="10"/>
    <Combo name="combo" height="30"><Item text="a" height="30"/><Item text="b" height="30"/></Combo>
    <Control/>
  </VerticalLayout>
</Window>)";

// Each test gets a fresh window. The owner is declared before the manager that holds its address,
// so it is also destroyed after it.
struct Fixture : ::testing::Test {
    RecordingOwner owner;
    Manager manager{&owner};
    void SetUp() override {
        std::u16string error;
        ASSERT_TRUE(BuildWindow(kLayout, manager, &error)) << Utf8(error);
    }
    // The name must exist in the layout, since the result is dereferenced.
    Control& Get(std::u16string_view name) {
        Control* c = manager.FindControl(name);
        EXPECT_NE(c, nullptr);
        return *c;
    }
    void Click(Point pt) {
        // The move comes first, as with a real pointer, so that the control is already hot when
        // the press arrives.
        manager.OnMouseMove(pt);
        manager.OnButtonDown(pt);
        manager.OnButtonUp(pt);
    }
    void Click(std::u16string_view name) { Click(Centre(Get(name))); }
    void Type(std::u16string_view text) {
        // Sends one code unit at a time, so it suits only characters without surrogate pairs; a
        // pair has to go to OnChar as one string.
        for (char16_t c : text) {
            manager.OnChar(std::u16string(1, c));
        }
    }
    // The native id of the one control timer running, 0 when none.
    uint32_t ControlTimer() const {
        for (const auto& [id, ms] : owner.timers) {
            // Control timers start 16 above the base. The ids below that belong to the manager
            // itself: the base is the tooltip delay and base + 1 the caret.
            if (id >= Manager::kTimerBase + 16) {
                return id;
            }
        }
        return 0;
    }
};

}  // namespace

TEST_F(Fixture, AButtonClicksOnlyWhenPressedAndReleasedOnIt) {
    Point on = Centre(Get(u"ok"));
    // Lies in the empty area at the bottom of the window.
    Point off{5, 250};
    struct Case {
        Point down;
        Point up;
        size_t clicks;
    };
    const Case cases[] = {{on, on, 1}, {on, off, 0}, {off, on, 0}};
    for (const auto& c : cases) {
        owner.notifications.clear();
        manager.OnMouseMove(c.down);
        manager.OnButtonDown(c.down);
        // The pointer moves between press and release, so the release is judged by where the
        // pointer is then, not by where it was pressed.
        manager.OnMouseMove(c.up);
        manager.OnButtonUp(c.up);
        EXPECT_EQ(owner.Of(u"click").size(), c.clicks);
    }
    // Neither a disabled nor a hidden button clicks (the hidden one's place goes to the next row).
    owner.notifications.clear();
    Get(u"ok").SetEnabled(false);
    Click(u"ok");
    Get(u"ok").SetEnabled(true);
    Get(u"ok").SetVisible(false);
    // With the button hidden, the option below moves up from y 60 to y 30 and covers the old
    // centre at y 45. A click may therefore arrive from that option, which is why the check is on
    // the sender and not on the number of clicks.
    Click(on);
    for (const auto& seen : owner.Of(u"click")) {
        EXPECT_NE(seen.sender, u"ok");
    }
    owner.notifications.clear();
    // Keyboard activation of the focused button.
    Get(u"ok").SetVisible(true);
    // The key goes to the focused control, wherever the pointer is.
    manager.SetFocus(&Get(u"ok"));
    manager.OnKeyDown(vk::kReturn, 0);
    EXPECT_EQ(owner.Of(u"click"), (std::vector<Seen>{{u"click", u"ok", 0}}));
}

TEST_F(Fixture, PressingTheCaptionDragsUnlessOnAControl) {
    manager.OnButtonDown({100, 10});
    manager.OnButtonUp({100, 10});
    // The close button also lies within the caption height, but a control there takes the press
    // for itself: it gives the one click and no drag.
    manager.OnButtonDown(Centre(Get(u"close")));
    manager.OnButtonUp(Centre(Get(u"close")));
    manager.OnButtonDown({100, 100});  // below the caption
    ASSERT_EQ(owner.drags.size(), 1u);
    EXPECT_EQ(owner.drags[0], (Point{100, 10}));
    EXPECT_EQ(owner.Of(u"click").size(), 1u);
}

TEST_F(Fixture, OptionsToggleAndGroupsKeepOneSelected) {
    auto& check = dynamic_cast<Option&>(Get(u"check"));
    auto& r1 = dynamic_cast<Option&>(Get(u"r1"));
    auto& r2 = dynamic_cast<Option&>(Get(u"r2"));
    Click(u"check");
    EXPECT_TRUE(check.IsSelected());
    Click(u"check");
    EXPECT_FALSE(check.IsSelected());
    Click(u"r2");
    // A second click on the selected option of a group changes nothing, though it still counts as
    // a click: four clicks in all.
    Click(u"r2");
    EXPECT_TRUE(r2.IsSelected());
    EXPECT_FALSE(r1.IsSelected());
    EXPECT_EQ(owner.Of(u"click").size(), 4u);
    // In a group the option that loses the selection reports first, with 0, and then the new one
    // with 1.
    EXPECT_EQ(owner.Of(u"selectchanged"), (std::vector<Seen>{{u"selectchanged", u"check", 1},
                                                             {u"selectchanged", u"check", 0},
                                                             {u"selectchanged", u"r1", 0},
                                                             {u"selectchanged", u"r2", 1}}));
}

TEST_F(Fixture, EditTypesDeletesAndReportsEveryChange) {
    auto& edit = dynamic_cast<Edit&>(Get(u"edit"));
    Click(u"edit");
    EXPECT_EQ(manager.GetFocus(), &edit);
    EXPECT_EQ(owner.timers.count(Manager::kTimerBase + 1), 1u);  // the caret blinks
    Type(u"ab中");
    manager.OnChar(u"\U0001F600");  // one character, two code units
    EXPECT_EQ(edit.GetText(), u"ab中\U0001F600");
    manager.OnKeyDown(vk::kBack, 0);  // removes the whole pair
    EXPECT_EQ(edit.GetText(), u"ab中");
    manager.OnKeyDown(vk::kHome, 0);
    // The caret is now at the start, so this removes the "a" in front of it, and the digits typed
    // later go before the "b".
    manager.OnKeyDown(vk::kDelete, 0);
    Type(u"\x01");  // control characters are not text
    EXPECT_EQ(edit.GetText(), u"b中");
    // Two characters are already there and the limit is 10, so only the first eight digits are
    // taken.
    Type(u"0123456789");  // at most 10
    EXPECT_EQ(edit.GetText(), u"01234567b中");
    // Selects everything, so the next character replaces the whole text.
    manager.OnKeyDown(vk::kA, kModControl);
    Type(u"x");
    EXPECT_EQ(edit.GetText(), u"x");
    // Four characters typed, one backspace, one delete, eight digits and the final replacement
    // make 15. The control character and the two rejected digits report nothing.
    EXPECT_EQ(owner.Of(u"textchanged").size(), 15u);

    // A change by the program is reported too, and only a real change.
    owner.notifications.clear();
    edit.SetText(u"C:\\Games");
    edit.SetText(u"C:\\Games");
    EXPECT_EQ(owner.Of(u"textchanged"), (std::vector<RecordingOwner::Seen>{{u"textchanged", u"edit", 0}}));
    edit.SetReadOnly(true);
    // Neither typing nor backspace may change a read-only field, although it still has the focus.
    Type(u"y");
    manager.OnKeyDown(vk::kBack, 0);
    EXPECT_EQ(edit.GetText(), u"C:\\Games");

    // Focus moves to the button, and the caret timer must stop with it.
    Click(u"ok");
    EXPECT_NE(manager.GetFocus(), &edit);
    EXPECT_EQ(owner.timers.count(Manager::kTimerBase + 1), 0u);
}

TEST_F(Fixture, ComboDropsDownAndSelects) {
    auto& combo = dynamic_cast<Combo&>(Get(u"combo"));
    Click(u"combo");
    ASSERT_TRUE(combo.IsDropped());
    Rect popup = manager.GetPopupRect();
    EXPECT_EQ(popup.top, combo.GetPos().bottom);
    // Two items of 30 each.
    EXPECT_EQ(popup.Height(), 60);
    // 45 below the top of the list falls in the second item, which covers 30 to 60.
    Point second{popup.left + 10, popup.top + 45};
    Click(second);
    EXPECT_FALSE(combo.IsDropped());
    EXPECT_EQ(combo.GetCurSel(), 1);
    EXPECT_EQ(owner.Of(u"itemselect"), (std::vector<Seen>{{u"itemselect", u"combo", 1}}));

    // A press outside closes the list and selects nothing.
    Click(u"combo");
    // This point is in the caption, where a press would normally start a drag. With the list open
    // the press only closes it, as the empty drag list below shows.
    manager.OnButtonDown({5, 5});
    manager.OnButtonUp({5, 5});
    EXPECT_FALSE(combo.IsDropped());
    EXPECT_EQ(combo.GetCurSel(), 1);
    EXPECT_TRUE(owner.drags.empty());

    manager.OnKeyDown(vk::kUp, 0);  // the combo has the focus
    EXPECT_EQ(combo.GetCurSel(), 0);
    // The list has items 0 and 1, so 2 is refused and reports nothing. The two reports are the
    // click and the Up key.
    EXPECT_FALSE(combo.SelectItem(2));
    EXPECT_EQ(owner.Of(u"itemselect").size(), 2u);
}

TEST_F(Fixture, ControlTimersRaiseTimerNotificationsUntilKilledOrRemoved) {
    Control& ok = Get(u"ok");
    ASSERT_TRUE(ok.SetTimer(1, 20));
    // The control's own timer id is 1; the manager maps it to a native id, which is what the
    // owner's timer arrives with.
    uint32_t native = ControlTimer();
    ASSERT_NE(native, 0u);
    EXPECT_EQ(owner.timers[native], 20u);
    EXPECT_TRUE(manager.OnTimer(native));
    EXPECT_TRUE(manager.OnTimer(native));
    // The notification carries the control's id again, not the native one.
    EXPECT_EQ(owner.Of(u"timer"), (std::vector<Seen>{{u"timer", u"ok", 1}, {u"timer", u"ok", 1}}));
    EXPECT_FALSE(manager.OnTimer(16));  // the application's own timers are not the toolkit's
    ok.KillTimer(1);
    EXPECT_EQ(ControlTimer(), 0u);

    ASSERT_TRUE(ok.SetTimer(7, 100));
    auto* root = manager.Find<Container>(u"root");
    // Removing a control must also stop its timers; otherwise a later tick would be meant for a
    // control that is no longer in the window.
    ASSERT_TRUE(root->Remove(&ok));
    EXPECT_EQ(ControlTimer(), 0u);
    EXPECT_EQ(manager.FindControl(u"ok"), nullptr);
}

TEST_F(Fixture, TooltipsShowAfterTheHoverDelayAndHideOnLeave) {
    manager.OnMouseMove(Centre(Get(u"close")));
    ASSERT_EQ(owner.timers.count(Manager::kTimerBase), 1u);
    EXPECT_FALSE(manager.IsTooltipShown());
    // Fires the hover timer by hand, so the test does not wait for the real delay.
    manager.OnTimer(Manager::kTimerBase);
    EXPECT_TRUE(manager.IsTooltipShown());
    EXPECT_EQ(manager.GetTooltipText(), u"关闭");
    Rect tip = manager.GetTooltipRect();
    EXPECT_GE(tip.left, 0);
    EXPECT_LE(tip.right, 300);  // kept inside the window near its right edge
    // Leaving the button is enough to hide the tip; no timer is involved.
    manager.OnMouseMove({100, 100});
    EXPECT_FALSE(manager.IsTooltipShown());
}

TEST_F(Fixture, RemovingTheHotFocusedPressedControlLeavesNoDanglingState) {
    Control& edit = Get(u"edit");
    Point pt = Centre(edit);
    manager.OnMouseMove(pt);
    // Pressing the edit makes it hot, focused and pushed at once, so the removal has three
    // pointers to clear.
    manager.OnButtonDown(pt);
    ASSERT_EQ(manager.GetHot(), &edit);
    ASSERT_EQ(manager.GetFocus(), &edit);
    ASSERT_TRUE(manager.Find<Container>(u"root")->Remove(&edit));
    EXPECT_EQ(manager.GetHot(), nullptr);
    EXPECT_EQ(manager.GetFocus(), nullptr);
    EXPECT_EQ(manager.GetPushed(), nullptr);
    manager.OnButtonUp(pt);
    // The edit had the focus, so a leftover pointer would send it this character and report a
    // change of text.
    manager.OnChar(u"x");
    EXPECT_TRUE(owner.Of(u"textchanged").empty());
}
