// The main window, its boxes and its folder picker on a real X server (Xvfb),
// used with the keyboard and the desktop's clipboard through xdotool and xclip:
// Tab with the focus ring in the window's pixels, Enter and Escape in a box,
// paste into the picker's path box, a double click entering one folder and OK
// keeping the folder. With VK_SCREENSHOT_DIR set, the windows of each language
// are also saved there as the X server shows them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "AppSettings.h"
#include "LanguageTexts.h"
#include "MainDlg.h"
#include "MsgBoxDlg.h"
#include "platform/PathSpace.h"
#include "skin/SkinResource.h"
#include "tests/support/TestPrefix.h"
#include "tests/support/XServer.h"
#include "toolkit/Render.h"
#include "toolkit/Resource.h"

using namespace std::chrono_literals;
using namespace toolkit;

namespace {

constexpr uint32_t kRing = 0xff5cc8ffu;

// The protocol list a publisher serves each language's build: the request
// names no language, so the build's own publisher words the clauses.
std::string TwoClauses(const std::string& language) {
    const std::pair<const char*, const char*> names =
        language == "EN"   ? std::pair{"Terms of Service", "Privacy Policy"}
        : language == "TW" ? std::pair{"《服務條款》", "《隱私政策》"}
                           : std::pair{"《服务条款》", "《隐私政策》"};
    return std::string(R"({"message":[{"protocolId":1001,"clauseList":[{"name":")") + names.first +
           R"(","link":"https://127.0.0.1/a"},{"name":")" + names.second +
           R"(","link":"https://127.0.0.1/b"}]}]})";
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(30ms);
    }
    return true;
}

// The one shown window of an X class, waited for.
std::string WaitForWindow(const std::string& windowClass) {
    std::vector<std::string> windows;
    WaitFor([&] { return (windows = VisibleWindowsOfClass(windowClass)).size() == 1; });
    return windows.size() == 1 ? windows[0] : std::string();
}

int Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return RunCommand(args);
}

// A point of a window in screen coordinates, from the window's place on the server.
void ClickAt(const std::string& window, Point client, int repeat = 1) {
    auto at = WindowGeometry(window);
    Xdotool({"mousemove", std::to_string(at["X"] + client.x), std::to_string(at["Y"] + client.y), "click",
             "--repeat", std::to_string(repeat), "--delay", "80", "1"});
}

Point Centre(const Rect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Keys typed into a window, given the keyboard first as a window manager would.
void Keys(const std::string& window, std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"windowfocus", "--sync", window, "key", "--delay", "60"});
    Xdotool(keys);
}

bool RingAt(const std::string& window, Point point) {
    return WaitFor([&] {
        XwdImage image;
        return CaptureWindow(std::stoull(window), image) && image.Pixel(point.x, point.y) == kRing;
    });
}

// Saves a window as the server shows it when pictures are asked for; a window
// still black has not drawn itself yet and is waited for.
void Picture(const std::string& window, const std::string& name) {
    XwdImage image;
    ASSERT_TRUE(WaitFor([&] {
        return CaptureWindow(std::stoull(window), image) &&
               std::any_of(image.pixels.begin(), image.pixels.end(),
                           [](uint32_t p) { return p != 0xff000000u; });
    }));
    const char* dir = std::getenv("VK_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    EXPECT_TRUE(WritePng(image, std::string(dir) + "/" + name));
}

struct KeyboardOnScreen : ::testing::Test {
    XvfbServer server;
    TestPrefix prefix;

    void SetUp() override {
        ASSERT_TRUE(server.Running());
        SetBackend(Backend::Native);
        platform::SetFreeSpaceOverrideForTesting(100ull << 30);
        UseLanguage("EN");
    }
    void TearDown() override {
        platform::SetFreeSpaceOverrideForTesting(std::nullopt);
        PumpPendingMessages();
        ShutdownBackends();
        unsetenv("LC_ALL");
    }
    // "EN" and "TW" for an international build, "CN" for a domestic one.
    void UseLanguage(const std::string& language) {
        const bool international = language != "CN";
        AppSettings::Instance()->international = international;
        skin::RegisterSkinResource();
        if (international) {
            setenv("LC_ALL", language == "TW" ? "zh_TW.UTF-8" : "en_US.UTF-8", 1);
            ChooseLanguageAndLoadTexts();
        } else {
            AppSettings::Instance()->language.clear();
            TextPainter::SetLanguage("zh-cn");
            ASSERT_TRUE(resources::LoadArchiveFromResource(skin::kResourceType, skin::kResourceId));
        }
    }
    std::unique_ptr<CMainDlg> Open(bool international) {
        BuildFlags flags;
        flags.international = international;
        flags.gameId = 249;
        flags.channelId = international ? u"0" : u"2";
        flags.gameName = u"StoneAndSkyfall";
        auto window = std::make_unique<CMainDlg>(flags);
        EXPECT_NE(window->Create(nullptr, u"StoneAndSkyfall", platform::WS_POPUP, 0), nullptr);
        EXPECT_FALSE(window->IsOffscreen());
        window->SetInstallStarterForTesting([] {});
        window->CenterWindow();
        window->ShowWindow(true);
        return window;
    }
    // Runs `script` (xdotool, xwd, xclip: nothing of the window's own) on a
    // thread of its own while this thread runs the windows' messages.
    void Drive(const std::function<void()>& script) {
        std::atomic<bool> done{false};
        std::thread driver([&] {
            script();
            done = true;
        });
        // A closed main window leaves a quit that ends the pump early; the script still finishes.
        PumpMessagesUntil([&] { return done.load(); }, 90000);
        driver.join();
        PumpPendingMessages();
    }
};

}  // namespace

TEST_F(KeyboardOnScreen, TabShowsItsRingAndEnterAndEscapeAnswerTheExitBox) {
    auto window = Open(true);
    const std::string id = std::to_string(window->NativeId());
    const Rect close = window->FindControl(u"btn_close")->GetPos();
    const Rect combo = window->FindControl(u"language_combo")->GetPos();
    bool ringOnClose = false;
    bool ringOnCombo = false;
    bool noRingFirst = false;
    std::string box;
    Drive([&] {
        WaitForWindow("InstallPackages");
        XwdImage image;
        noRingFirst =
            CaptureWindow(std::stoull(id), image) && image.Pixel(combo.left - 2, combo.top + 5) != kRing;
        Keys(id, {"Tab", "Tab"});
        ringOnClose = RingAt(id, {close.left - 2, close.top + 5});
        Keys(id, {"Tab"});
        ringOnCombo = RingAt(id, {combo.left - 2, combo.top + 5});
        Keys(id, {"shift+Tab", "space"});  // back to the close button, and press it
        box = WaitForWindow("tervolaim");
        if (!box.empty()) {
            Keys(box, {"Escape"});
        }
    });
    EXPECT_TRUE(noRingFirst);
    EXPECT_TRUE(ringOnClose);
    EXPECT_TRUE(ringOnCombo);
    ASSERT_FALSE(box.empty());
    EXPECT_TRUE(platform::IsWindow(window->GetHWND()));  // Escape: result 2, nothing happens

    const HWND hwnd = window->GetHWND();
    Drive([&] {
        WaitFor([&] { return VisibleWindowsOfClass("tervolaim").empty(); });
        Keys(id, {"space"});  // the close button still has the focus
        box = WaitForWindow("tervolaim");
        if (!box.empty()) {
            Keys(box, {"Return"});
        }
    });
    ASSERT_FALSE(box.empty());
    EXPECT_FALSE(platform::IsWindow(hwnd));  // Enter: the default button, result 1
    platform::MSG msg;
    while (platform::PeekMessage(&msg, platform::PM_REMOVE)) {
    }
}

TEST_F(KeyboardOnScreen, ThePathBoxesUseTheDesktopsClipboardAndThePickerEntersOneFolderPerDoubleClick) {
    for (const char* folder : {"Games/Inner", "Games/Other", "Apps"}) {
        std::filesystem::create_directories(prefix.DriveHost('D') + "/" + folder);
    }
    auto window = Open(true);
    const std::string id = std::to_string(window->NativeId());
    const Point customise = Centre(window->FindControl(u"btn_free")->GetPos());
    std::string copied;
    Drive([&] {
        WaitForWindow("InstallPackages");
        ClickAt(id, customise);
    });
    ASSERT_TRUE(window->IsCustomisePanelOpen());
    const Point edit = Centre(window->FindControl(u"edit_input")->GetPos());
    const Point select = Centre(window->FindControl(u"btn_select")->GetPos());
    Drive([&] {
        ClickAt(id, edit);
        Keys(id, {"ctrl+a", "BackSpace"});
        Xdotool({"type", "--delay", "40", "D:\\Games"});
        Keys(id, {"ctrl+a", "ctrl+c"});
        WaitFor([&] { return RunCommand({"xclip", "-selection", "clipboard", "-o"}, &copied) == 0; });
    });
    EXPECT_EQ(copied, "D:\\Games");
    EXPECT_EQ(window->InstallDir(), u"D:\\Games");

    // Another program's clipboard text goes into the picker's path box; Enter takes it.
    RunningCommand owner({"sh", "-c", "printf 'D:\\\\Apps' | xclip -selection clipboard -loops 1"});
    std::string picker;
    Drive([&] {
        ClickAt(id, select);
        picker = WaitForWindow("FolderPicker");
        if (picker.empty()) {
            return;
        }
        Keys(picker, {"ctrl+a", "ctrl+v"});
        WaitFor([&] { return false; }, 500ms);
        Keys(picker, {"Return"});
        WaitFor([&] { return VisibleWindowsOfClass("FolderPicker").empty(); });
    });
    ASSERT_FALSE(picker.empty());
    EXPECT_EQ(window->InstallDir(), u"D:\\Apps\\Solvane");

    // A double click on "Games" enters it, not the first folder inside it; OK
    // then takes the folder the picker shows, and confirming that unchanged keeps it.
    Drive([&] {
        ClickAt(id, edit);
        Keys(id, {"ctrl+a", "BackSpace"});
        Xdotool({"type", "--delay", "40", "D:\\Solvane"});
    });
    ASSERT_EQ(window->InstallDir(), u"D:\\Solvane");
    const Rect firstRow{17, 62, 403, 84};  // from the picker's layout: border, title, status line, inset
    const Rect secondRow = firstRow.Offset(0, 22);
    const Rect confirm{213, 361, 303, 391};
    Drive([&] {
        ClickAt(id, select);
        picker = WaitForWindow("FolderPicker");
        if (picker.empty()) {
            return;
        }
        ClickAt(picker, Centre(secondRow), 2);  // D:\ lists Apps, Games
        WaitFor([&] { return false; }, 600ms);
        ClickAt(picker, Centre(confirm));
        WaitFor([&] { return VisibleWindowsOfClass("FolderPicker").empty(); });
    });
    EXPECT_EQ(window->InstallDir(), u"D:\\Games\\Solvane");
    Drive([&] {
        ClickAt(id, select);
        picker = WaitForWindow("FolderPicker");
        if (!picker.empty()) {
            Keys(picker, {"Return"});
            WaitFor([&] { return VisibleWindowsOfClass("FolderPicker").empty(); });
        }
    });
    EXPECT_EQ(window->InstallDir(), u"D:\\Games\\Solvane");
}

// Opening the panel moves the rows below its button down; "Select Path" comes
// to lie under the pointer. The second click of a double click on the button
// must not press it.
TEST_F(KeyboardOnScreen, ADoubleClickOnTheCustomiseButtonOpensThePanelAndNothingElse) {
    auto window = Open(true);
    const std::string id = std::to_string(window->NativeId());
    const Point customise = Centre(window->FindControl(u"btn_free")->GetPos());
    std::string picker;
    Drive([&] {
        WaitForWindow("InstallPackages");
        ClickAt(id, customise, 2);
        std::vector<std::string> shown;
        WaitFor([&] { return !(shown = VisibleWindowsOfClass("FolderPicker")).empty(); }, 1500ms);
        if (shown.size() == 1) {
            picker = shown[0];
            Keys(picker, {"Escape"});
            WaitFor([&] { return VisibleWindowsOfClass("FolderPicker").empty(); });
        }
    });
    EXPECT_TRUE(picker.empty()) << "the folder picker opened";
    EXPECT_TRUE(window->IsCustomisePanelOpen());
    // What moved there answers a click of its own.
    const Rect select = window->FindControl(u"btn_select")->GetPos();
    ASSERT_TRUE(select.Contains(customise));
    Drive([&] {
        WaitFor([&] { return false; }, 600ms);
        ClickAt(id, customise);
        picker = WaitForWindow("FolderPicker");
        if (!picker.empty()) {
            Keys(picker, {"Escape"});
            WaitFor([&] { return VisibleWindowsOfClass("FolderPicker").empty(); });
        }
    });
    EXPECT_FALSE(picker.empty());
}

namespace {

// Runs `act` from inside the message loop once it is running (a modal box started there).
void RunSoon(std::function<void()> act) {
    static std::function<void()> s_act;
    s_act = std::move(act);
    platform::SetTimer(nullptr, 0, 10, [](HWND, UINT, platform::UINT_PTR id, DWORD) {
        platform::KillTimer(nullptr, id);
        s_act();
    });
}

}  // namespace

// Every surface a user of each language meets, as the X server shows it: the
// options page with the protocol list, the customise panel, the folder picker,
// every box and the progress page.
TEST_F(KeyboardOnScreen, EverySurfaceIsDrawnOnTheServerInEachLanguage) {
    std::filesystem::create_directories(prefix.DriveHost('D') + "/Games");
    for (const std::string language : {"EN", "TW", "CN"}) {
        UseLanguage(language);
        const bool international = language != "CN";
        auto window = Open(international);
        window->OnProtocolListReply(TwoClauses(language), 0, 0);
        PumpPendingMessages();
        const std::string id = std::to_string(window->NativeId());
        const Point customise = Centre(window->FindControl(u"btn_free1")->GetPos());
        const Point close = Centre(window->FindControl(u"btn_close")->GetPos());
        std::string picker;
        Drive([&] {
            WaitForWindow("InstallPackages");
            Picture(id, "x11_options_" + language + ".png");
            ClickAt(id, customise);
            WaitFor([&] { return false; }, 300ms);
            Picture(id, "x11_panel_" + language + ".png");
        });
        const Point select = Centre(window->FindControl(u"btn_select")->GetPos());
        const Point install = Centre(window->FindControl(u"btn_install")->GetPos());
        Drive([&] {
            ClickAt(id, select);
            picker = WaitForWindow("FolderPicker");
            if (!picker.empty()) {
                Picture(picker, "x11_picker_" + language + ".png");
                Keys(picker, {"Escape"});
                WaitFor([&] { return VisibleWindowsOfClass("FolderPicker").empty(); });
            }
        });
        EXPECT_FALSE(picker.empty()) << language;
        // The boxes of the options page, answered with Escape.
        for (const auto& [at, name] : {std::pair{install, "agree"}, std::pair{close, "exit"}}) {
            std::string box;
            Drive([&, at = at, name = name] {
                ClickAt(id, at);
                box = WaitForWindow("tervolaim");
                if (!box.empty()) {
                    Picture(box, std::string("x11_box_") + name + "_" + language + ".png");
                    Keys(box, {"Escape"});
                    WaitFor([&] { return VisibleWindowsOfClass("tervolaim").empty(); });
                }
            });
            EXPECT_FALSE(box.empty()) << language << " " << name;
        }
        // The boxes of an install attempt and of a second start.
        struct Shown {
            const char* name;
            std::function<void()> open;
        };
        CMainDlg* main = window.get();
        const Shown shown[] = {
            {"link_error",
             [main] { main->CreateInstallBox(InstallBox::ConnectionError, u"code:28 type:5")->ShowModal(); }},
            {"damaged", [main] { main->CreateInstallBox(InstallBox::PackageDamaged, u"")->ShowModal(); }},
            {"install_failed",
             [main] { main->CreateInstallBox(InstallBox::InstallFailed, u"code:1203 type:3")->ShowModal(); }},
            {"running", [international] { ShowAlreadyRunningBox(international); }},
        };
        for (const Shown& s : shown) {
            std::string box;
            RunSoon(s.open);
            Drive([&] {
                box = WaitForWindow("tervolaim");
                if (!box.empty()) {
                    Picture(box, std::string("x11_box_") + s.name + "_" + language + ".png");
                    Keys(box, {"Escape"});
                    WaitFor([&] { return VisibleWindowsOfClass("tervolaim").empty(); });
                }
            });
            EXPECT_FALSE(box.empty()) << language << " " << s.name;
        }
        // The progress page with its line: the download steady at 2 MiB/s, then at 53 %.
        window->Find<Option>(u"opt_agree1")->Selected(true);
        uint64_t now = 0;
        window->SetClockForTesting([&now] { return now; });
        Drive([&] {
            ClickAt(id, install);
            WaitFor([&] { return false; }, 300ms);
        });
        ASSERT_EQ(window->Find<TabLayout>(u"tb_main")->GetCurSel(), 1) << language;
        constexpr int64_t kTotal = 190ll << 20;
        for (int second = 0; second <= 4; ++second) {
            now = 1000u * static_cast<uint64_t>(second);
            window->SetProgressFigures(
                {kTotal, kTotal * 535 / 1000 - (4 - second) * (2ll << 20), 0, 0, false});
            window->RedrawProgress(false);
        }
        EXPECT_NE(window->ProgressLineLabel()->GetText().find(u"2.00 MB/s"), std::u16string::npos)
            << language;
        Drive([&] {
            WaitFor([&] { return false; }, 300ms);
            Picture(id, "x11_progress_" + language + ".png");
        });
        window.reset();
        PumpPendingMessages();
    }
}
