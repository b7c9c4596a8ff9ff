// The X11 back end against a real X server (Xvfb), driven by xdotool and
// captured with xwd.

#include <gtest/gtest.h>

#include <sstream>

#include "MsgBoxDlg.h"
#include "ToolkitTestSupport.h"
#include "tests/support/XServer.h"
#include "toolkit/Controls.h"
#include "toolkit/WindowImplBase.h"

using namespace toolkit;

namespace {

class PlainWindow : public WindowImplBase {
public:
    std::u16string GetWindowClassName() const override { return u"PlainWindow"; }
    std::vector<std::u16string> clicks;

protected:
    std::u16string GetSkinFile() override { return u"InstallPackages.xml"; }
    void Notify(Notification& msg) override {
        if (msg.type == u"click") {
            clicks.push_back(msg.sender->GetName());
        }
        WindowImplBase::Notify(msg);
    }
};

std::map<std::string, int> Geometry(uint64_t id) {
    std::string out;
    RunCommand({"xdotool", "getwindowgeometry", "--shell", std::to_string(id)}, &out);
    std::map<std::string, int> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) {
            values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
    }
    return values;
}

void Settle() {
    PumpMessagesUntil([] { return false; }, 150);
}

// Pumps the loop until the X server shows window `id` (of X class `cls`) mapped at
// `rect`, so that a pointer event at a point of the rectangle reaches the window,
// and the window has handled what the server sent it on the way.
bool ShownOnScreenAt(const std::string& cls, uint64_t id, const Rect& rect) {
    const std::string line = "\n" + std::to_string(id) + "\n";
    const bool shown = PumpMessagesUntil(
        [&] {
            std::string out;
            RunCommand({"xdotool", "search", "--onlyvisible", "--class", cls}, &out);
            if (("\n" + out).find(line) == std::string::npos) {
                return false;
            }
            auto geometry = Geometry(id);
            return geometry["X"] == rect.left && geometry["Y"] == rect.top &&
                   geometry["WIDTH"] == rect.Width() && geometry["HEIGHT"] == rect.Height();
        },
        5000);
    PumpPendingMessages();
    return shown;
}

struct Gui : ::testing::Test {
    XvfbServer server;
    void SetUp() override {
        ASSERT_TRUE(server.Running()) << "Xvfb did not start";
        SetBackend(Backend::Native);
        ASSERT_TRUE(toolkit_test::LoadSkin());
    }
    void TearDown() override {
        PumpPendingMessages();
        ShutdownBackends();
    }
    // Opens the main layout centred on the screen and waits until the server shows it.
    void Open(PlainWindow& w) {
        ASSERT_NE(w.Create(nullptr, u"StoneAndSkyfall", platform::WS_POPUP, 0), nullptr);
        ASSERT_FALSE(w.IsOffscreen());
        w.CenterWindow();
        w.ShowWindow(true);
        ASSERT_TRUE(ShownOnScreenAt("PlainWindow", w.NativeId(), w.GetWindowRect()));
    }
    Point ScreenCentre(PlainWindow& w, std::u16string_view name) {
        const Rect& r = w.FindControl(name)->GetPos();
        Rect win = w.GetWindowRect();
        return {win.left + (r.left + r.right) / 2, win.top + (r.top + r.bottom) / 2};
    }
};

}  // namespace

TEST_F(Gui, TheRealWindowAppearsAtItsSizeAndAClickBecomesANotification) {
    PlainWindow w;
    Open(w);
    auto geometry = Geometry(w.NativeId());
    EXPECT_EQ(geometry["WIDTH"], 540);
    EXPECT_EQ(geometry["HEIGHT"], 462);
    EXPECT_EQ(geometry["X"], (1280 - 540) / 2);
    EXPECT_EQ(geometry["Y"], (1024 - 462) / 2);

    Point at = ScreenCentre(w, u"btn_install");
    ASSERT_EQ(RunCommand({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"}),
              0);
    EXPECT_TRUE(PumpMessagesUntil([&] { return !w.clicks.empty(); }, 5000));
    EXPECT_EQ(w.clicks, (std::vector<std::u16string>{u"btn_install"}));
}

TEST_F(Gui, TheScreenShowsWhatTheOffscreenRenderingDraws) {
    PlainWindow w;
    Open(w);
    // Hover something first, so the picture holds a state and not just the layout.
    Point at = ScreenCentre(w, u"btn_close");
    ASSERT_EQ(RunCommand({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y)}), 0);
    ASSERT_TRUE(
        PumpMessagesUntil([&] { return w.GetPaintManager().GetHot() == w.FindControl(u"btn_close"); }, 5000));
    Settle();
    XwdImage shot;
    ASSERT_TRUE(CaptureWindow(w.NativeId(), shot));
    Frame frame = w.Snapshot();
    ASSERT_EQ(shot.width, frame.Width());
    ASSERT_EQ(shot.height, frame.Height());
    int differing = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (shot.Pixel(x, y) != frame.Pixel(x, y)) {
                ++differing;
            }
        }
    }
    EXPECT_EQ(differing, 0);
    // And the hovered close button really is the red half on screen.
    Rect close = w.FindControl(u"btn_close")->GetPos();
    auto picture = w.GetPaintManager().Images().Get(u"btn_close.png");
    EXPECT_EQ(shot.Pixel(close.left + 11, close.top + 2), picture->Pixel(33, 2));
}

TEST_F(Gui, ChineseTextTypedOnTheKeyboardReachesTheEditBox) {
    PlainWindow w;
    Open(w);
    const uint64_t frames = w.FramesPresented();
    w.FindControl(u"about_free")->SetVisible(true);
    // The next frame is laid out with the box in it, so a click finds the box.
    ASSERT_TRUE(PumpMessagesUntil([&] { return w.FramesPresented() > frames; }, 5000));
    ASSERT_TRUE(w.FindControl(u"edit_input")->IsShown());
    Point at = ScreenCentre(w, u"edit_input");
    ASSERT_EQ(RunCommand({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"}),
              0);
    ASSERT_TRUE(PumpMessagesUntil(
        [&] { return w.GetPaintManager().GetFocus() == w.FindControl(u"edit_input"); }, 5000));
    // Typed while the loop runs: xdotool maps each Chinese character to a spare key
    // for a moment, and the window must read the key while that mapping holds.
    RunningCommand typing({"xdotool", "type", "--delay", "80", "D:\\游戏 Games"});
    int status = -1;
    ASSERT_TRUE(PumpMessagesUntil([&] { return typing.Finished(&status); }, 10000));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(RunCommand({"xdotool", "key", "BackSpace"}), 0);
    EXPECT_TRUE(
        PumpMessagesUntil([&] { return w.FindControl(u"edit_input")->GetText() == u"D:\\游戏 Game"; }, 5000))
        << Utf8(w.FindControl(u"edit_input")->GetText());
}

TEST_F(Gui, DraggingTheCaptionMovesTheWindow) {
    PlainWindow w;
    Open(w);
    Rect before = w.GetWindowRect();
    std::string x = std::to_string(before.left + 200);
    std::string y = std::to_string(before.top + 60);
    ASSERT_EQ(RunCommand({"xdotool", "mousemove", x, y, "mousedown", "1"}), 0);
    Settle();
    ASSERT_EQ(RunCommand({"xdotool", "mousemove_relative", "--", "-50", "30"}), 0);
    Settle();
    ASSERT_EQ(RunCommand({"xdotool", "mouseup", "1"}), 0);
    EXPECT_TRUE(PumpMessagesUntil([&] { return w.GetWindowRect().left == before.left - 50; }, 5000));
    EXPECT_EQ(w.GetWindowRect().top, before.top + 30);
    Settle();
    auto geometry = Geometry(w.NativeId());
    EXPECT_EQ(geometry["X"], before.left - 50);
    EXPECT_EQ(geometry["Y"], before.top + 30);
    EXPECT_TRUE(w.clicks.empty());
}

TEST_F(Gui, AMessageBoxOverItsOwnerTakesARealClick) {
    PlainWindow owner;
    Open(owner);
    CMsgBoxDlg* box =
        CMsgBoxDlg::CreateMessageBox(owner.GetHWND(), u"是否退出安装？", u"退出安装", u"", u"", u"", 0, 0);
    ASSERT_NE(box, nullptr);
    Rect r = box->GetWindowRect();
    ASSERT_TRUE(ShownOnScreenAt("tervolaim", box->NativeId(), r));
    // Centred over the owner.
    Rect o = owner.GetWindowRect();
    EXPECT_EQ(r.left, o.left + (540 - 400) / 2);
    EXPECT_EQ(r.top, o.top + (462 - 180) / 2);
    auto geometry = Geometry(box->NativeId());
    EXPECT_EQ(geometry["WIDTH"], 400);
    EXPECT_EQ(geometry["HEIGHT"], 180);
    const Rect& ok = box->FindControl(u"btn_ok")->GetPos();
    std::string x = std::to_string(r.left + (ok.left + ok.right) / 2);
    std::string y = std::to_string(r.top + (ok.top + ok.bottom) / 2);
    ASSERT_EQ(RunCommand({"xdotool", "mousemove", x, y, "click", "1"}), 0);
    EXPECT_EQ(box->ShowModal(), 1u);
    EXPECT_TRUE(owner.IsWindowEnabled());
}
