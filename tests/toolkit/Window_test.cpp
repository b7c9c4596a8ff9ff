// Toolkit windows on the message model, drawn off-screen: the main layout in a
// window of its own, synthetic input through the queue, and the message box.

#include <gtest/gtest.h>

#include "AppSettings.h"
#include "LanguageTexts.h"
#include "MsgBoxDlg.h"
#include "ToolkitTestSupport.h"
#include "commonlib/core/ProtoValue.h"
#include "skin/SkinResource.h"
#include "toolkit/Containers.h"
#include "toolkit/Controls.h"
#include "toolkit/Resource.h"
#include "toolkit/WindowImplBase.h"

using namespace toolkit;

namespace {

// A window of the main layout and nothing else.
class PlainWindow : public WindowImplBase {
public:
    std::u16string GetWindowClassName() const override { return u"PlainWindow"; }
    // Names of the clicked controls in the order their notifications arrived, so a test can check
    // both that a click came through and that it came once.
    std::vector<std::u16string> clicks;
    // Set by the final message, which also comes when creation fails, as the missing-layout test
    // expects.
    bool closed = false;

protected:
    std::u16string GetSkinFile() override { return u"InstallPackages.xml"; }
    // Records clicks first and then hands every notification on, so the base class still does its
    // own handling.
    void Notify(Notification& msg) override {
        if (msg.type == u"click") {
            clicks.push_back(msg.sender->GetName());
        }
        WindowImplBase::Notify(msg);
    }
    void OnFinalMessage(HWND) override { closed = true; }
};

struct Windows : ::testing::Test {
    // The skin resource is registered before the archive is loaded from it, and the archive must
    // be there before a test creates a window. The settings are one shared instance, so the flag
    // is put back here for whichever test runs after the international one.
    void SetUp() override {
        SetBackend(Backend::Offscreen);
        skin::RegisterSkinResource();
        ASSERT_TRUE(resources::LoadArchiveFromResource(skin::kResourceType, skin::kResourceId));
        AppSettings::Instance()->international = false;
    }
    // Drains what a test left in the queue, so that its messages are not delivered during the next
    // test.
    void TearDown() override { PumpPendingMessages(); }
};

// Where a message box would be, looked up while it runs.
CMsgBoxDlg* OpenBox() {
    // The cast gives null both when no window of that class exists and when it is of another type.
    // Callers read null as "no box open": the timer below just waits for its next tick.
    return dynamic_cast<CMsgBoxDlg*>(WindowImplBase::FindWindowByClass(u"tervolaim"));
}

}  // namespace

TEST_F(Windows, MainLayoutWindowOpensAtItsSizeOnTheOptionsPage) {
    PlainWindow window;
    ASSERT_NE(window.Create(nullptr, u"StoneAndSkyfall", platform::WS_POPUP, 0), nullptr);
    EXPECT_TRUE(window.IsOffscreen());
    EXPECT_EQ(window.GetWindowRect().Width(), 540);
    EXPECT_EQ(window.GetWindowRect().Height(), 462);
    EXPECT_FALSE(window.IsVisible());  // created hidden
    window.CenterWindow();
    // The off-screen screen is 1920 wide, so the left edge comes to 690.
    EXPECT_EQ(window.GetWindowRect().left, (1920 - 540) / 2);
    window.ShowWindow(true);
    EXPECT_TRUE(window.IsVisible());
    for (const char16_t* shown : {u"language_label", u"language_combo", u"opt_agree", u"btn_agreement",
                                  u"btn_agreement1", u"btn_free", u"btn_install"}) {
        EXPECT_TRUE(window.FindControl(shown)->IsShown()) << Utf8(shown);
    }
    for (const char16_t* hidden : {u"about_free", u"about_protocol", u"pro_InstallProgress"}) {
        EXPECT_FALSE(window.FindControl(hidden)->IsShown()) << Utf8(hidden);
    }
    Frame frame = window.Snapshot();
    EXPECT_EQ(frame.Width(), 540);
    EXPECT_EQ(frame.Height(), 462);
}

TEST_F(Windows, SyntheticInputTravelsThroughTheQueue) {
    PlainWindow window;
    ASSERT_NE(window.Create(nullptr, u"caption", platform::WS_POPUP, 0), nullptr);
    window.ShowWindow(true);
    // The result says only whether the control could be clicked. The click itself is queued, which
    // is why the list of clicks stays empty until the messages are pumped.
    EXPECT_TRUE(window.SimulateClick(u"btn_install"));
    EXPECT_FALSE(window.SimulateClick(u"btn_select"));  // hidden
    EXPECT_FALSE(window.SimulateClick(u"no_such_control"));
    EXPECT_TRUE(window.clicks.empty());  // nothing happens until the loop runs
    PumpPendingMessages();
    // Exactly one entry: the two refused clicks must not have queued anything.
    EXPECT_EQ(window.clicks, (std::vector<std::u16string>{u"btn_install"}));

    // Hovering the close button shows the right half of its picture.
    auto picture = window.GetPaintManager().Images().Get(u"btn_close.png");
    const Rect& close = window.FindControl(u"btn_close")->GetPos();
    // The picture holds two states side by side, each 22 pixels wide. The point (11, 2) of the
    // button is therefore (33, 2) of the picture when hovered. Checking first that the pixels
    // differ makes the later match prove that hovering changed the drawing.
    EXPECT_NE(window.Snapshot().Pixel(close.left + 11, close.top + 2), picture->Pixel(22 + 11, 2));
    EXPECT_TRUE(window.SimulateHover(u"btn_close"));
    PumpPendingMessages();
    EXPECT_EQ(window.Snapshot().Pixel(close.left + 11, close.top + 2), picture->Pixel(22 + 11, 2));

    // Its tooltip appears after the hover delay, through a real window timer.
    EXPECT_TRUE(PumpMessagesUntil([&] { return window.GetPaintManager().IsTooltipShown(); }, 3000));
    EXPECT_EQ(window.GetPaintManager().GetTooltipText(), u"关闭");

    // Typing reaches the focused edit box, surrogate pairs included.
    window.FindControl(u"about_free")->SetVisible(true);
    ASSERT_TRUE(window.SimulateClick(u"edit_input"));
    window.SimulateText(u"D:\\游戏\U0001F3AE");
    // The last character typed is one code point but two UTF-16 units. A single backspace must
    // remove both, or half a pair would stay in the text.
    window.SimulateKey(vk::kBack);
    PumpPendingMessages();
    // Click, text and key went into the queue in this order, and the text depends on it: the click
    // has to give the box its focus before the typing arrives.
    EXPECT_EQ(window.FindControl(u"edit_input")->GetText(), u"D:\\游戏");

    // "btn_min" minimises by default.
    ASSERT_TRUE(window.SimulateClick(u"btn_min"));
    PumpPendingMessages();
    EXPECT_TRUE(window.IsMinimized());
}

TEST_F(Windows, ControlTimersArriveAsTimerNotificationsFromTheLoop) {
    // Replaces the recording handler without calling it, and counts only timer 1, so a
    // notification from another timer cannot raise the count.
    struct TimerWindow : PlainWindow {
        int ticks = 0;
        void Notify(Notification& msg) override {
            if (msg.type == u"timer" && msg.wParam == 1) {
                ++ticks;
            }
        }
    } window;
    ASSERT_NE(window.Create(nullptr, u"caption", platform::WS_POPUP, 0), nullptr);
    ASSERT_TRUE(window.FindControl(u"pro_InstallProgress")->SetTimer(1, 20));
    // Three ticks at 20 ms need about 60 ms; the long limit leaves room for a slow machine. More
    // than one tick shows that the timer repeats.
    EXPECT_TRUE(PumpMessagesUntil([&] { return window.ticks >= 3; }, 3000));
    window.FindControl(u"pro_InstallProgress")->KillTimer(1);
    int seen = window.ticks;
    // The condition never holds, so this pumps for the full 100 ms, about five periods of the
    // timer. A timer still alive would raise the count in that time.
    PumpMessagesUntil([] { return false; }, 100);
    EXPECT_EQ(window.ticks, seen);
}

TEST_F(Windows, CloseWithAResultDestroysTheWindow) {
    PlainWindow window;
    HWND hwnd = window.Create(nullptr, u"caption", platform::WS_POPUP, 0);
    ASSERT_NE(hwnd, nullptr);
    // Close only posts its request, so the handle stays valid until the queue is pumped. Code
    // after a call to Close can therefore still run on a live window.
    window.Close(7);
    EXPECT_TRUE(platform::IsWindow(hwnd));  // posted, not yet handled
    PumpPendingMessages();
    EXPECT_FALSE(platform::IsWindow(hwnd));
    EXPECT_TRUE(window.closed);
    // The lookup from handle to object must be cleared too, or it would lead to an object that no
    // longer has a window.
    EXPECT_EQ(WindowImplBase::FromHandle(hwnd), nullptr);
}

TEST_F(Windows, ALayoutThatCannotBeBuiltCreatesNoWindow) {
    // Only the layout's name differs from the working window, so the failure comes from the
    // layout. The final message must still arrive, because an owner may rely on it to clean up.
    struct Broken : PlainWindow {
        std::u16string GetSkinFile() override { return u"Missing.xml"; }
    } window;
    EXPECT_EQ(window.Create(nullptr, u"caption", platform::WS_POPUP, 0), nullptr);
    EXPECT_TRUE(window.closed);
}

TEST_F(Windows, MessageBoxButtonsEndTheModalLoopWithTheirResults) {
    struct Case {
        const char16_t* control;
        UINT result;
    };
    // Closing the box by its close button counts as cancelling: both give 2, and only the confirm
    // button gives 1.
    for (const Case& c : {Case{u"btn_ok", 1}, Case{u"btn_cancel", 2}, Case{u"btn_close", 2}}) {
        PlainWindow owner;
        ASSERT_NE(owner.Create(nullptr, u"owner", platform::WS_POPUP, 0), nullptr);
        owner.ShowWindow(true);
        // The box runs inside ShowMessageBox; a thread timer clicks it from inside the loop.
        static const char16_t* target;
        static bool ownerWasDisabled;
        static PlainWindow* theOwner;
        // The timer callback has to be a plain function, so its lambda cannot capture and reads
        // these statics instead. They outlive each pass of the loop and must be set again for
        // every case before the timer starts.
        target = c.control;
        theOwner = &owner;
        ownerWasDisabled = false;
        // The timer has no window, so its id is known to the callback only from the parameter. It
        // fires every 30 ms until the box exists, then ends itself before clicking, so the box
        // gets one click and no timer is left for the next case.
        platform::SetTimer(nullptr, 0, 30, [](HWND, UINT, platform::UINT_PTR id, DWORD) {
            if (CMsgBoxDlg* box = OpenBox()) {
                platform::KillTimer(nullptr, id);
                // Read while the box is still open, because by the time the call returns the owner
                // is enabled again.
                ownerWasDisabled = !theOwner->IsWindowEnabled();
                box->SimulateClick(target);
            }
        });
        // Blocks in its own message loop until the box is closed, so the timer has to be running
        // before this call.
        UINT result = CMsgBoxDlg::ShowMessageBox(owner.GetHWND(), u"是否退出安装？", u"退出安装", u"", u"",
                                                 u"", true, 0, 0);
        EXPECT_EQ(result, c.result) << Utf8(c.control);
        EXPECT_TRUE(ownerWasDisabled);
        EXPECT_TRUE(owner.IsWindowEnabled());
        EXPECT_EQ(OpenBox(), nullptr);  // the box deleted itself
    }
}

TEST_F(Windows, BoxWithoutCancelHasOnlyConfirmAndCloseAndClosingGivesTwo) {
    // Creating a box does not run it: the controls can be inspected here, and the result comes
    // later from ShowModal.
    CMsgBoxDlg* box = CMsgBoxDlg::CreateMessageBox(nullptr, u"文件已损坏，请重新下载！", u"提示信息", u"",
                                                   u"", u"code:5 type:3", 0, 0);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->IsVisible());
    EXPECT_TRUE(box->FindControl(u"btn_ok")->IsShown());
    EXPECT_TRUE(box->FindControl(u"btn_close")->IsShown());
    EXPECT_FALSE(box->FindControl(u"btn_cancel")->IsShown());
    EXPECT_EQ(box->FindControl(u"lb_code")->GetText(), u"code:5 type:3");
    // Centred on the screen at the layout's size.
    EXPECT_EQ(box->GetWindowRect(), (Rect{760, 450, 1160, 630}));
    // The click is queued before the modal loop starts, and ShowModal then delivers it. Without it
    // the next line would wait for input that never comes.
    ASSERT_TRUE(box->SimulateClick(u"btn_close"));
    EXPECT_EQ(box->ShowModal(), 2u);

    // Closed from outside with 2: the same as the cancel button.
    box = CMsgBoxDlg::CreateMessageBox(nullptr, u"x", u"y", u"", u"", u"", 0, 0);
    ASSERT_NE(box, nullptr);
    box->Close(2);
    EXPECT_EQ(box->ShowModal(), 2u);
}

TEST_F(Windows, ButtonTextsTitlesAndSizesOfTheBox) {
    struct Case {
        std::u16string confirm;
        std::u16string cancel;
        std::u16string wantConfirm;
        std::u16string wantCancel;
    };
    const Case cases[] = {
        {u"", u"", u"确定", u"取消"},
        {u"Confirm", u"", u"Confirm", u"取消"},
        {u"", u"Cancel", u"确定", u"Cancel"},
        {u"重新下载", u"退出安装", u"重新下载", u"退出安装"},
    };
    for (const auto& c : cases) {
        CMsgBoxDlg* box = CMsgBoxDlg::CreateMessageBox(nullptr, u"t", u"", u"", u"", u"", 580, 180);
        ASSERT_NE(box, nullptr);
        box->SetButtonTexts(c.confirm, c.cancel);
        EXPECT_EQ(box->FindControl(u"btn_ok")->GetText(), c.wantConfirm);
        EXPECT_EQ(box->FindControl(u"btn_cancel")->GetText(), c.wantCancel);
        // The width passed at creation wins over the layout's 400.
        EXPECT_EQ(box->GetWindowRect().Width(), 580);
        // Close comes first so that ShowModal ends by itself. The box is not used after that,
        // since a box deletes itself when it is done.
        box->Close(2);
        box->ShowModal();
    }
    // A title given at construction replaces the layout's.
    CMsgBoxDlg* box = CMsgBoxDlg::CreateMessageBox(nullptr, u"text", u"提示信息", u"", u"", u"", 300, 180);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->FindControl(u"lb_title")->GetText(), u"提示信息");
    EXPECT_EQ(box->FindControl(u"lb_text")->GetText(), u"text");
    EXPECT_EQ(box->FindControl(u"btn_close")->GetToolTip(), u"关闭");  // domestic: the layout's
    box->Close(1);
    EXPECT_EQ(box->ShowModal(), 1u);
}

TEST_F(Windows, InternationalBoxesTakeTheCloseTooltipFromTheTextTable) {
    // The flag and the text have to be in place before the box is created. The table is emptied
    // first, so the expected tooltip can only come from the entry made here.
    AppSettings::Instance()->international = true;
    TextTable().clear();
    TextTable()[u"TEXT_CLOSE"] = ProtoValue(u"Close");
    CMsgBoxDlg* box = CMsgBoxDlg::CreateMessageBox(nullptr, u"t", u"", u"", u"", u"", 0, 0);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->FindControl(u"btn_close")->GetToolTip(), u"Close");
    box->Close(2);
    box->ShowModal();
}
