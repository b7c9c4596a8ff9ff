// What a frame repaints: the areas of the controls that changed, the whole window
// when the layout may have moved anything, and a floating control's old and new place.

#include <gtest/gtest.h>

#include <functional>

#include "ToolkitTestSupport.h"
#include "toolkit/Builder.h"
#include "toolkit/Controls.h"

using namespace toolkit;
using toolkit_test::RecordingOwner;

namespace {

// The blank Control takes the 168 pixels that the two fixed heights leave of 200. That puts top at
// {0,0,300,20} and bar, indented by its side padding, at {10,20,290,32}. The bubble floats outside
// this flow. The expected areas below rest on these numbers.
constexpr const char* kLayout = R"(<Window size="300,200"><VerticalLayout>
    <Label name="top" height="20" text="a"/>
    <Progress name="bar" height="12" padding="10,0,10,0"/>
    <Control/>
    <Label name="bubble" float="true" pos="0,100,40,124" text="1%"/>
  </VerticalLayout></Window>)";

struct Window {
    RecordingOwner owner;
    Manager manager{&owner};
    // Takes the damage that building and sizing left behind, so each test starts after a finished
    // frame and sees only its own change.
    Window() {
        std::u16string error;
        EXPECT_TRUE(BuildWindow(kLayout, manager, &error)) << Utf8(error);
        manager.SetClientSize({300, 200});
        manager.TakeDamage();  // the first frame
    }
    // The name must be one from kLayout, because the result is dereferenced directly.
    Control& Find(std::u16string_view name) { return *manager.FindControl(name); }
};

// A control's area with the margin kept for what is drawn just outside it, inside the window.
Rect Grown(const Rect& r) {
    // The bar's {10,20,290,32} becomes {8,18,292,34}, while {0,0,300,32} only grows downwards, to
    // {0,0,300,34}, since its other sides already touch the window's edges.
    return Rect{r.left - 2, r.top - 2, r.right + 2, r.bottom + 2}.Intersect({0, 0, 300, 200});
}

}  // namespace

TEST(Damage, AFrameRepaintsWhatChangedAndNoMore) {
    struct Case {
        const char* what;
        std::function<void(Window&)> change;
        Rect expected;
    };
    const Rect whole{0, 0, 300, 200};
    const Case cases[] = {
        {"nothing recorded: the whole window", [](Window&) {}, whole},
        {"a bar's value", [](Window& w) { static_cast<Progress&>(w.Find(u"bar")).SetValue(5); },
         Grown({10, 20, 290, 32})},
        {"two controls: both",
         [](Window& w) {
             // The result is one rectangle around both controls, not a list: {0,0,300,20} and
             // {10,20,290,32} join to {0,0,300,32} before the margin is added.
             w.Find(u"top").SetText(u"b");
             static_cast<Progress&>(w.Find(u"bar")).SetValue(5);
         },
         Grown({0, 0, 300, 32})},
        {"a floating control moved: where it was and where it is",
         [](Window& w) {
             // Old place {0,100,40,124} and new place {100,150,140,174} join to {0,100,140,174}.
             // Without the old part, a stale copy of the bubble would stay on screen.
             w.Find(u"bubble").Move({100, 150, 140, 174});
         },
         Grown({0, 100, 140, 174})},
        {"a control hidden: the layout may move anything",
         [](Window& w) { w.Find(u"top").SetVisible(false); }, whole},
        {"a new size",
         [](Window& w) {
             w.manager.SetClientSize({280, 190});
         },
         Rect{0, 0, 280, 190}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each case, so no damage carries over from the one before.
        Window w;
        c.change(w);
        EXPECT_EQ(w.manager.TakeDamage(), c.expected);
        // The first call empties the record, and an empty record means the whole window. The size
        // is read back from the manager because the last case changes it.
        EXPECT_EQ(w.manager.TakeDamage(),
                  (Rect{0, 0, w.manager.GetClientSize().cx, w.manager.GetClientSize().cy}))
            << "taken once";
    }
}

TEST(Damage, AMovedFloatingControlIsPlacedWhereItWasMovedTo) {
    Window w;
    Control& bubble = w.Find(u"bubble");
    bubble.Move({100, 150, 140, 174});
    w.manager.TakeDamage();
    EXPECT_EQ(bubble.GetPos(), (Rect{100, 150, 140, 174}));
    w.manager.NeedLayout();  // a later full layout keeps it there
    w.manager.EnsureLayout();
    EXPECT_EQ(bubble.GetPos(), (Rect{100, 150, 140, 174}));
}

TEST(Damage, AnAreaOutsideTheWindowPaintsNothingYetLaterChangesStillAskForAFrame) {
    Window w;
    // Wholly outside the 300 by 200 window, so the clipped area is empty. That must stay distinct
    // from nothing recorded, which would give the whole window.
    w.manager.Invalidate(Rect{500, 500, 520, 520});
    EXPECT_TRUE(w.manager.TakeDamage().IsEmpty());
    // Counted after the damage is taken, so the difference of one belongs to SetValue alone.
    int asked = w.owner.paintRequests;
    static_cast<Progress&>(w.Find(u"bar")).SetValue(7);
    EXPECT_EQ(w.owner.paintRequests, asked + 1);
}
