// The main window drawn off-screen: the agreement tip, the exit confirmation,
// the English geometry, the customise panel with its disk-space line, the
// protocol list's clause links, the progress bar and the language choice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "AppSettings.h"
#include "LanguageTexts.h"
#include "MainDlg.h"
#include "MsgBoxDlg.h"
#include "commonlib/core/ProtoValue.h"
#include "platform/Locale.h"
#include "platform/PathSpace.h"
#include "platform/Profile.h"
#include "skin/SkinResource.h"
#include "tests/support/TestPrefix.h"
#include "toolkit/FolderPicker.h"
#include "toolkit/Render.h"
#include "toolkit/Resource.h"

using namespace toolkit;

namespace {

// 100 GiB, far above the 419430400 bytes (400 MiB) the installer asks for, so disk space plays no
// part until a test sets a smaller figure.
constexpr uint64_t kPlenty = 100ull * 1024 * 1024 * 1024;

// Gives null both when no window of that class is open and when the one found is not a message
// box.
CMsgBoxDlg* OpenBox() {
    return dynamic_cast<CMsgBoxDlg*>(WindowImplBase::FindWindowByClass(u"tervolaim"));
}

// What a box looked like while it ran, and the button pressed in it.
struct BoxSeen {
    // Stays false until the timer has met a box; the other fields mean nothing before that.
    bool opened = false;
    int width = 0;
    int height = 0;
    std::u16string text;
    bool cancelShown = false;
};

// Arms a thread timer that, once a box is open, records it and then acts on it
// from inside the box's modal loop.
void WhenBoxOpens(BoxSeen* seen, std::function<void(CMsgBoxDlg*)> act) {
    // The timer takes a callback without captures, so its state sits in statics. Only one box can
    // therefore be awaited at a time, and `seen` must live until the box has been recorded.
    static BoxSeen* s_seen;
    static std::function<void(CMsgBoxDlg*)> s_act;
    s_seen = seen;
    s_act = std::move(act);
    platform::SetTimer(nullptr, 0, 20, [](HWND, UINT, platform::UINT_PTR id, DWORD) {
        CMsgBoxDlg* box = OpenBox();
        // No box yet: the timer stays armed and looks again at the next tick.
        if (box == nullptr) {
            return;
        }
        // The timer is stopped before the action runs. Messages handled during the action could
        // otherwise deliver another tick, which would record and press a second time.
        platform::KillTimer(nullptr, id);
        // Everything is recorded before the action, because a click may end the box and take its
        // controls with it.
        s_seen->opened = true;
        s_seen->width = box->GetWindowRect().Width();
        s_seen->height = box->GetWindowRect().Height();
        s_seen->text = box->FindControl(u"lb_text")->GetText();
        s_seen->cancelShown = box->FindControl(u"btn_cancel")->IsShown();
        s_act(box);
    });
}

// Removes the quit message a closed main window leaves behind.
void DrainQuit() {
    platform::MSG msg;
    // Other messages are still dispatched, so pending window work gets done; only the quit message
    // is swallowed. Left in the queue, it would end the message loop of whatever runs next.
    while (platform::PeekMessage(&msg, platform::PM_REMOVE)) {
        if (msg.message != platform::WM_QUIT) {
            platform::DispatchMessage(&msg);
        }
    }
}

// The channel follows the international flag and the game name is fixed, so tests vary only the
// two arguments.
BuildFlags Flags(bool international, int32_t gameId) {
    BuildFlags flags;
    flags.international = international;
    flags.gameId = gameId;
    flags.channelId = international ? u"0" : u"2";
    flags.gameName = u"StoneAndSkyfall";
    return flags;
}

struct MainWindow : ::testing::Test {
    void SetUp() override {
        // The backend, the free-space figure and the language are process-wide. They are set
        // before each test so that nothing carries over from the one before.
        SetBackend(Backend::Offscreen);
        platform::SetFreeSpaceOverrideForTesting(kPlenty);
        UseLanguage(false, "");
    }
    void TearDown() override {
        // An empty optional lifts the override, here for the disk space and below for the user
        // language.
        platform::SetFreeSpaceOverrideForTesting(std::nullopt);
        SetWebBrowserProgramForTesting(u"xdg-open");
        DrainQuit();
        platform::SetUserLanguageForTesting(std::nullopt);
    }
    // An international build picks its language from the locale; a domestic one has none.
    void UseLanguage(bool international, const char* locale) {
        AppSettings::Instance()->international = international;
        if (international) {
            // As the system (or the locale on Linux) would name the user's language.
            platform::SetUserLanguageForTesting(platform::LanguageIdFromLocaleName(locale));
            ChooseLanguageAndLoadTexts();
        } else {
            // Clears the choice an earlier international case in the same test may have left, then
            // loads the domestic resources directly.
            AppSettings::Instance()->language.clear();
            TextPainter::SetLanguage("zh-cn");
            skin::RegisterSkinResource();
            // A failed ASSERT leaves only this helper. Called from SetUp it also keeps the test
            // body from running, but called in mid-test the body goes on with the failure
            // recorded.
            ASSERT_TRUE(resources::LoadArchiveFromResource(skin::kResourceType, skin::kResourceId));
        }
    }
    std::unique_ptr<CMainDlg> Open(bool international, int32_t gameId) {
        auto window = std::make_unique<CMainDlg>(Flags(international, gameId));
        // EXPECT rather than ASSERT: the fatal form returns without a value and does not compile
        // in a function that returns one.
        EXPECT_NE(window->Create(nullptr, u"StoneAndSkyfall", platform::WS_POPUP, 0), nullptr);
        window->CenterWindow();
        window->ShowWindow(true);
        return window;
    }
    // Constructed with the fixture, before SetUp, and kept until the test object goes. Tests reach
    // the host folder behind a drive letter through its DriveHost.
    TestPrefix prefix;
};

}  // namespace

TEST_F(MainWindow, StartsWithTheTermsUnacceptedAutoStartChosenAndTheBubbleHidden) {
    auto window = Open(false, 0);
    EXPECT_FALSE(window->Find<Option>(u"opt_agree")->IsSelected());  // the layout selects it
    // The second accepting option belongs to the row that the protocol list fills, and it has to
    // start clear as well.
    EXPECT_FALSE(window->Find<Option>(u"opt_agree1")->IsSelected());
    EXPECT_TRUE(window->Find<Option>(u"opt_auto")->IsSelected());
    EXPECT_FALSE(window->FindControl(u"lb_tip1")->IsVisible());
    EXPECT_FALSE(window->IsSystemCloseEnabled());
    // 540 by 462 is the size of the options page with its panel closed; the later height checks
    // are sums that start from 462.
    EXPECT_EQ(window->GetWindowRect().Width(), 540);
    EXPECT_EQ(window->GetWindowRect().Height(), 462);
}

TEST_F(MainWindow, InstallWithoutAgreementShowsTheTipAndKeepsTheOptionsPage) {
    struct Case {
        bool international;
        const char* locale;
        int width;
        std::u16string text;
    };
    // The width depends on build and language. An empty text means that the wording is not
    // compared for that case.
    const Case cases[] = {
        {false, "", 300, u"请先阅读并同意协议"},
        {true, "en_US.UTF-8", 580, u"Please read and agree to the terms and conditions before installing"},
        {true, "zh_TW.UTF-8", 300, u""},
    };
    for (const Case& c : cases) {
        UseLanguage(c.international, c.locale);
        auto window = Open(c.international, 249);
        BoxSeen seen;
        WhenBoxOpens(&seen, [](CMsgBoxDlg* box) { box->SimulateClick(u"btn_ok"); });
        ASSERT_TRUE(window->SimulateClick(u"btn_install"));
        // Both conditions are needed. No open box is also true before the box appears, and a
        // recorded box may still be standing.
        ASSERT_TRUE(PumpMessagesUntil([&] { return seen.opened && OpenBox() == nullptr; }, 10000));
        EXPECT_EQ(seen.width, c.width) << c.locale;
        EXPECT_EQ(seen.height, 180);
        EXPECT_FALSE(seen.cancelShown);
        if (!c.text.empty()) {
            EXPECT_EQ(seen.text, c.text);
        }
        // Page 0 is the options page; staying there at an unchanged height shows that the refused
        // install had no other effect.
        EXPECT_EQ(window->Find<TabLayout>(u"tb_main")->GetCurSel(), 0);
        EXPECT_EQ(window->GetWindowRect().Height(), 462);
    }
}

TEST_F(MainWindow, ExitConfirmationSizesAndWhatEndsIt) {
    struct Case {
        bool international;
        const char* locale;
        int width;
        // How the box ends: a button in it, or WM_CLOSE to the main window (the taskbar).
        const char16_t* button;
        bool windowCloses;
    };
    // In the third case WM_CLOSE reaches the main window while the box is up, and both must go. In
    // the fourth, the box's own close button counts as a refusal, so the main window stays.
    const Case cases[] = {
        {true, "en_US.UTF-8", 400, u"btn_cancel", false},
        {true, "zh_TW.UTF-8", 300, u"btn_ok", true},
        {false, "", 400, nullptr, true},
        {false, "", 400, u"btn_close", false},
    };
    for (const Case& c : cases) {
        UseLanguage(c.international, c.locale);
        auto window = Open(c.international, 0);
        // The handle is taken now so that IsWindow can be asked about it after the window is gone.
        HWND hwnd = window->GetHWND();
        BoxSeen seen;
        const char16_t* button = c.button;
        // The button and handle are captured by value, because the action is stored in a static
        // that outlives this round of the loop.
        WhenBoxOpens(&seen, [button, hwnd](CMsgBoxDlg* box) {
            if (button != nullptr) {
                box->SimulateClick(button);
            } else {
                platform::PostMessage(hwnd, platform::WM_CLOSE, 0, 0);
            }
        });
        ASSERT_TRUE(window->SimulateClick(u"btn_close"));
        ASSERT_TRUE(PumpMessagesUntil([&] { return seen.opened && OpenBox() == nullptr; }, 10000));
        // Lets the queued work of closing run before the window's existence is tested.
        PumpPendingMessages();
        EXPECT_EQ(seen.width, c.width);
        EXPECT_EQ(seen.height, 180);
        EXPECT_TRUE(seen.cancelShown);
        EXPECT_EQ(platform::IsWindow(hwnd), !c.windowCloses) << c.locale;
        // Closing the main window leaves a quit message, which would stop the next case's message
        // loop before its box opened.
        if (c.windowCloses) {
            DrainQuit();
        }
    }
}

TEST_F(MainWindow, EnglishTextsAndGeometry) {
    UseLanguage(true, "en_US.UTF-8");
    auto window = Open(true, 249);
    EXPECT_EQ(window->FindControl(u"btn_install")->GetText(), u"Install Now");
    EXPECT_EQ(window->FindControl(u"btn_close")->GetToolTip(), u"Close");
    EXPECT_EQ(window->FindControl(u"about_protocol_default")->GetFixedHeight(), 35);
    EXPECT_EQ(window->FindControl(u"btn_agreement")->GetPos().Width(), 120);
    EXPECT_EQ(window->FindControl(u"btn_agreement1")->GetFixedXY().x, 45);
    // Entry 1 of the language list is English and entry 0 is traditional Chinese.
    EXPECT_EQ(window->Find<Combo>(u"language_combo")->GetCurSel(), 1);
    EXPECT_EQ(window->FindControl(u"vlt_install")->GetBkImage(), u"file='bg1_EN.png' dest='0,0,540,315'");
    EXPECT_EQ(window->FindControl(u"vlt_ad")->GetBkImage(), u"file='bg1_EN.png' dest='0,0,540,315'");
}

// The panel fills the path box when it opens; its disk-space line must follow,
// and an English panel grows by its taller row so nothing overlaps.
TEST_F(MainWindow, CustomisePanelOpensWithTheDiskSpaceLineAndTheRightHeight) {
    struct Case {
        bool international;
        const char* locale;
        int rowHeight;
    };
    // Row heights of 75 and 90 make the window 462 + 75 = 537 or 462 + 90 = 552 pixels high.
    const Case cases[] = {{false, "", 75}, {true, "en_US.UTF-8", 90}, {true, "zh_TW.UTF-8", 75}};
    for (const Case& c : cases) {
        UseLanguage(c.international, c.locale);
        auto window = Open(c.international, 249);
        ASSERT_TRUE(window->SimulateClick(u"btn_free"));
        PumpPendingMessages();
        ASSERT_TRUE(window->IsCustomisePanelOpen());
        EXPECT_EQ(window->InstallDir(),
                  c.international ? u"D:\\Pinebrook\\Solvane" : u"D:\\Tervola网络\\TervolaValkeen");
        // The box and the window's own record of the folder must agree from the moment the panel
        // opens, before anything is typed.
        EXPECT_EQ(window->FindControl(u"edit_input")->GetText(), window->InstallDir());
        const Control* line = window->FindControl(u"lb_tip");
        EXPECT_FALSE(line->GetText().empty()) << c.locale;
        // Grey marks a folder that can be used; problems are written in red, 0xffff0000.
        EXPECT_EQ(line->GetTextColor(), 0xffabaeb4u);
        EXPECT_EQ(window->GetWindowRect().Height(), 462 + c.rowHeight) << c.locale;
        EXPECT_EQ(window->FindControl(u"btn_free")->GetBkImage(), u"file='icon_up.png' dest='0,0,15,15'");
        // The auto-start row lies below the edit row in every language.
        EXPECT_GE(window->FindControl(u"opt_auto")->GetPos().top,
                  window->FindControl(u"edit_input")->GetPos().bottom);
        // The panel must end above the agreement row. If the window grew by less than the panel's
        // height, the two would run into each other.
        EXPECT_LE(window->FindControl(u"about_free")->GetPos().bottom,
                  window->FindControl(u"about_protocol_default")->GetPos().top);

        // The same button closes the panel again, which has to give back exactly the added height
        // and turn the arrow round.
        ASSERT_TRUE(window->SimulateClick(u"btn_free"));
        PumpPendingMessages();
        EXPECT_FALSE(window->IsCustomisePanelOpen());
        EXPECT_EQ(window->GetWindowRect().Height(), 462);
        EXPECT_EQ(window->FindControl(u"btn_free")->GetBkImage(), u"file='icon_down.png' dest='0,0,15,15'");
    }
}

// Characters whose traditional and simplified glyphs differ are drawn the
// traditional way only on traditional Chinese pages.
TEST_F(MainWindow, TraditionalChinesePagesAreShapedAndDrawnInTheTraditionalFace) {
    struct Case {
        bool international;
        const char* locale;
        const char* face;
    };
    const Case cases[] = {{true, "zh_TW.UTF-8", "Noto Sans CJK TC"},
                          {true, "en_US.UTF-8", "Noto Sans CJK SC"},
                          {false, "", "Noto Sans CJK SC"}};
    const std::u16string sample = u"骨直角";
    std::vector<std::vector<Color>> pictures;
    for (const Case& c : cases) {
        UseLanguage(c.international, c.locale);
        auto window = Open(c.international, 0);  // the same background in every language
        Control* label = window->FindControl(u"language_label");
        // The same text goes into the same label in each case, so a difference between the
        // pictures comes from the glyphs drawn.
        label->SetText(sample);
        EXPECT_EQ(TextPainter::FaceOf(label->GetManager()->Fonts(), 5, sample), c.face) << c.locale;
        const Frame frame = window->Snapshot();
        const Rect at = label->GetPos();
        std::vector<Color>& picture = pictures.emplace_back();
        // Copies the label's rectangle row by row, with right and bottom excluded. Pictures are
        // equal only if they have as many pixels and each colour matches.
        for (int y = at.top; y < at.bottom; ++y) {
            for (int x = at.left; x < at.right; ++x) {
                picture.push_back(frame.Pixel(x, y));
            }
        }
    }
    // Comparing inside EXPECT_TRUE prints the short message on failure, not two long lists of
    // pixels.
    EXPECT_TRUE(pictures[0] != pictures[1]) << "the traditional page draws simplified glyphs";
    EXPECT_TRUE(pictures[1] == pictures[2]) << "English and domestic pages draw differently";
}

TEST_F(MainWindow, DiskSpaceLineNamesTheFirstProblemInRed) {
    auto window = Open(false, 0);
    ASSERT_TRUE(window->SimulateClick(u"btn_free"));
    PumpPendingMessages();
    const Control* line = window->FindControl(u"lb_tip");
    // Goes through a click and typed characters, the way a user would, rather than just setting
    // the text. The box is emptied first, so what is typed is the whole path.
    auto typeInto = [&](const std::u16string& path) {
        window->FindControl(u"edit_input")->SetText(u"");
        window->SimulateClickAt({60, window->FindControl(u"edit_input")->GetPos().top + 10});
        window->SimulateText(path);
        PumpPendingMessages();
    };
    typeInto(u"Q:\\Games");  // no such drive
    EXPECT_EQ(line->GetText(), u"安装目录无效，请选择正确的目录");
    EXPECT_EQ(line->GetTextColor(), 0xffff0000u);
    EXPECT_EQ(window->InstallDir(), u"Q:\\Games");

    // One byte short of the 419430400 that are needed, which is the largest figure that must still
    // be refused.
    platform::SetFreeSpaceOverrideForTesting(419430399);
    typeInto(u"D:\\Games");
    EXPECT_EQ(line->GetText(), u"该磁盘剩余空间不足，请选择其他目录安装");
    EXPECT_EQ(line->GetTextColor(), 0xffff0000u);

    // With enough space set, missing permission is the one problem left for the R: drive to show.
    platform::SetFreeSpaceOverrideForTesting(419430400);  // exactly enough
    // A drive on a file system where nobody, not even root, may create a file.
    ASSERT_TRUE(platform::DefineDrive(u'R', "/proc"));
    typeInto(u"R:\\Games");
    EXPECT_EQ(line->GetText(), u"该目录权限不足，请选择其他目录安装");
    EXPECT_EQ(line->GetTextColor(), 0xffff0000u);

    typeInto(u"D:\\Games");
    // Both figures read 400.00 MB because 419430400 / 1048576 is exactly 400. The line accepts an
    // exact fit.
    EXPECT_EQ(line->GetText(), u"所需磁盘空间：400.00 MB          可用磁盘空间：400.00 MB");
    EXPECT_EQ(line->GetTextColor(), 0xffabaeb4u);

    // Reopened on the same folder, the line is looked at again.
    ASSERT_TRUE(window->SimulateClick(u"btn_free"));
    PumpPendingMessages();
    // The space shrinks while the panel is closed, so a line kept from before would still show the
    // grey text.
    platform::SetFreeSpaceOverrideForTesting(1024);
    ASSERT_TRUE(window->SimulateClick(u"btn_free"));
    PumpPendingMessages();
    // Opening the panel fills the box with the default folder again; the typed D:\Games is not
    // kept.
    EXPECT_EQ(window->FindControl(u"edit_input")->GetText(), u"D:\\Tervola网络\\TervolaValkeen");
    EXPECT_EQ(line->GetText(), u"该磁盘剩余空间不足，请选择其他目录安装");
}

TEST_F(MainWindow, ProtocolListWithThreeClausesShowsThreeLinksWithTheirSeparators) {
    auto window = Open(false, 249);
    // The entry with id 7 comes first and has no clauses. It must be passed over in favour of
    // 1001, whose three clauses become links.
    const std::string body =
        R"({"message":[{"protocolId":7,"clauseList":[]},{"protocolId":1001,"clauseList":[)"
        R"({"name":"《用户协议》","link":"https://127.0.0.1/a"},{"name":"《隐私政策》","link":"https://127.0.0.1/b"},)"
        R"({"name":"《儿童隐私》","link":"https://127.0.0.1/c"}]}]})";
    window->OnProtocolListReply(body, 0, 0);
    PumpPendingMessages();
    EXPECT_FALSE(window->FindControl(u"about_protocol_default")->IsVisible());
    auto* row = window->Find<Container>(u"about_protocol");
    ASSERT_TRUE(row->IsVisible());
    // The spacer, the accepting option and the customise button come from the layout.
    ASSERT_EQ(row->GetCount(), 3 + 5);
    // Three clauses give five items: a link, the list comma, a link, the word for "and", a link.
    // The last joiner differs from the one before it.
    const std::u16string texts[] = {u"《用户协议》", u"、", u"《隐私政策》", u"和", u"《儿童隐私》"};
    const char16_t* links[] = {u"https://127.0.0.1/a", nullptr, u"https://127.0.0.1/b", nullptr,
                               u"https://127.0.0.1/c"};
    const Rect agree = window->FindControl(u"opt_agree1")->GetPos();
    for (int i = 0; i < 5; ++i) {
        // Items 0 to 2 belong to the layout, so the generated ones start at index 3.
        const Control* item = row->GetItemAt(3 + i);
        EXPECT_EQ(item->GetText(), texts[i]);
        // A floating item would be left out of the row's flow and could cover its neighbours.
        EXPECT_FALSE(item->IsFloat());
        EXPECT_EQ(item->GetFixedWidth(), item->MeasureText(texts[i]).cx);
        // On the line of the accepting option's text.
        const Rect at = item->GetPos();
        // Adding top and bottom gives twice the centre and avoids halving odd sums. A difference
        // of at most 2 means that the centres lie within one pixel of each other.
        EXPECT_LE(std::abs((at.top + at.bottom) - (agree.top + agree.bottom)), 2) << i;
        if (links[i] != nullptr) {
            EXPECT_EQ(item->GetName(), u"btnProtocol");
            EXPECT_EQ(item->GetUserData(), links[i]);
            EXPECT_EQ(item->GetTextColor(), 0xff00aaffu);
        } else {
            EXPECT_EQ(item->GetClass(), u"Label");
            EXPECT_EQ(item->GetTextColor(), 0xffabaeb4u);  // readable on the dark page
        }
    }
    // The dynamic row's option is now the one that accepts.
    window->Find<Option>(u"opt_agree")->Selected(true);
    BoxSeen seen;
    WhenBoxOpens(&seen, [](CMsgBoxDlg* box) { box->SimulateClick(u"btn_ok"); });
    // Only the static row's option was selected above. Once the dynamic row is shown that no
    // longer counts, so the click must bring up the agreement tip.
    ASSERT_TRUE(window->SimulateClick(u"btn_install"));
    ASSERT_TRUE(PumpMessagesUntil([&] { return seen.opened && OpenBox() == nullptr; }, 10000));
}

TEST_F(MainWindow, ProtocolListsWithoutUsableTermsKeepTheStaticRow) {
    // Each body fails on one point: another id, an empty or absent clause list, a message that is
    // no array, an id given as text, a name given as a number, no message at all, and text that is
    // not JSON.
    const std::string bodies[] = {
        R"({"message":[{"protocolId":1002,"clauseList":[{"name":"a","link":"https://127.0.0.1/"}]}]})",
        R"({"message":[{"protocolId":1001,"clauseList":[]}]})",
        R"({"message":[{"protocolId":1001}]})",
        R"({"message":{"protocolId":1001}})",
        R"({"message":[{"protocolId":"1001","clauseList":[{"name":"a","link":"https://127.0.0.1/"}]}]})",
        R"({"message":[{"protocolId":1001,"clauseList":[{"name":3,"link":"https://127.0.0.1/"}]}]})",
        R"({"code":0})",
        R"(not json)",
    };
    for (const std::string& body : bodies) {
        auto window = Open(false, 0);
        window->OnProtocolListReply(body, 0, 0);
        PumpPendingMessages();
        EXPECT_TRUE(window->FindControl(u"about_protocol_default")->IsVisible()) << body;
        EXPECT_FALSE(window->FindControl(u"about_protocol")->IsVisible()) << body;
        // Three items are the layout's own. A larger count would mean that a rejected list had
        // already added part of its links.
        EXPECT_EQ(window->Find<Container>(u"about_protocol")->GetCount(), 3) << body;
    }
    // A failed request keeps it too, whatever the body.
    auto window = Open(false, 0);
    // The codes 4 and 404 take the place of the two zeros passed with a good reply. Neither the
    // row nor the stored list may take anything from this body.
    window->OnProtocolListReply(R"({"message":[{"protocolId":1001,"clauseList":[{"name":"a","link":"b"}]}]})",
                                4, 404);
    PumpPendingMessages();
    EXPECT_TRUE(window->FindControl(u"about_protocol_default")->IsVisible());
    EXPECT_TRUE(window->ProtocolListText().empty());
}

TEST(ProgressBar, FormulaOfTheThreePhases) {
    struct Row {
        ProgressFigures figures;
        int value;
    };
    // The expected values fit shares of 90, 1 and 9 percent for download, verification and
    // installation. Of 540 pixels the download takes 486, a full verification brings 491.4, cut to
    // 491, and 450 ticks add 48.6 to reach 540. Half the ticks without verification give 486 +
    // 24.3, cut to 510. A total of 0 must give 0 rather than a division by zero.
    const Row rows[] = {
        {{0, 0, 0, 0, false}, 0},       {{1000, 500, 0, 0, false}, 243},  // half the download
        {{1, 1, 0, 0, false}, 486},                                       // downloaded
        {{1, 1, 100, 0, false}, 491},                                     // verified
        {{1, 1, 100, 450, false}, 540},                                   // installed
        {{1, 1, 0, 225, false}, 510},                                     // half the install ticks
        {{3, 1, 0, 0, false}, 162},                                       // a third, truncated
    };
    for (const Row& row : rows) {
        float d = -1;
        EXPECT_EQ(ProgressBarValue(540, row.figures, &d), row.value)
            << row.figures.completed << "/" << row.figures.total << " P" << row.figures.verifyPercent << " K"
            << row.figures.installTicks;
    }
    // The bar is a stretched picture whose drawn width, the third number of dest, is the bar value
    // itself.
    EXPECT_EQ(ProgressBarImage(243), u" file='progress_fore.png' source='0,10,470,16'  dest='0,0,243,12' ");
}

TEST_F(MainWindow, BarAndBubbleOnTheProgressPageAndIdleTicksPaintNothing) {
    auto window = Open(true, 249);
    window->Find<TabLayout>(u"tb_main")->SelectItem(1);
    PumpPendingMessages();
    auto* bar = window->Find<Progress>(u"pro_InstallProgress");
    auto* bubble = window->FindControl(u"lb_tip1");
    // The pixel values expected below hold only for a bar of this width.
    ASSERT_EQ(bar->GetPos().Width(), 540);

    // With nothing known the bar is empty, the bubble as it was, and ticks paint nothing.
    window->RedrawProgress(true);
    PumpPendingMessages();
    // Counted after the first redraw has been pumped, so that only frames caused by the idle ticks
    // would show up.
    const uint64_t frames = window->FramesPresented();
    for (int i = 0; i < 5; ++i) {
        window->RedrawProgress(true);
        PumpPendingMessages();
    }
    EXPECT_EQ(window->FramesPresented(), frames);
    EXPECT_FALSE(bubble->IsVisible());

    // Figures are given as total, then completed: 500 of 1000 is half the download, and half of
    // 486 is 243.
    window->SetProgressFigures({1000, 500, 0, 0, false});
    window->RedrawProgress(false);
    EXPECT_EQ(bar->GetValue(), 243);
    EXPECT_EQ(bar->GetBkImage(), ProgressBarImage(243));
    ASSERT_TRUE(bubble->IsVisible());
    EXPECT_EQ(bubble->GetText(), u"50%");
    const int height = window->GetWindowRect().Height();
    // The bubble is 40 pixels wide and centred on the bar's end: 243 - 20 = 223 and 243 + 20 =
    // 263. It is 24 high and stops 12 pixels above the window's lower edge.
    EXPECT_EQ(bubble->GetPos(), (Rect{223, height - 36, 263, height - 12}));
    PumpPendingMessages();
    const uint64_t drawn = window->FramesPresented();
    window->RedrawProgress(true);  // the same figures: nothing
    PumpPendingMessages();
    EXPECT_EQ(window->FramesPresented(), drawn);

    window->SetProgressFigures({1, 1, 0, 0, false});
    window->RedrawProgress(false);
    EXPECT_EQ(bar->GetValue(), 486);
    // The bubble counts the download alone, so it reads 100% while the bar stands at 486 of 540.
    EXPECT_EQ(bubble->GetText(), u"100%");

    // Once verification runs the bubble stays where it was.
    const Rect bubbleAt = bubble->GetPos();
    window->SetProgressFigures({1, 1, 100, 450, true});
    window->RedrawProgress(false);
    EXPECT_EQ(bar->GetValue(), 540);
    EXPECT_EQ(bubble->GetPos(), bubbleAt);
    EXPECT_EQ(window->LastBarValue(), 540);
}

TEST_F(MainWindow, BubbleHiddenAtTheVeryStartOfTheBar) {
    auto window = Open(false, 0);
    window->Find<TabLayout>(u"tb_main")->SelectItem(1);
    // 540 * 0.9 * 0.02 is 9.72, cut to 9. A 40 pixel bubble centred there would begin at -11,
    // outside the window.
    window->SetProgressFigures({1000, 20, 0, 0, false});  // 2 %, 9 px
    window->RedrawProgress(false);
    EXPECT_EQ(window->Find<Progress>(u"pro_InstallProgress")->GetValue(), 9);
    EXPECT_FALSE(window->FindControl(u"lb_tip1")->IsVisible());
}

TEST_F(MainWindow, LanguageChoiceIsWrittenForTheLauncher) {
    UseLanguage(true, "zh_TW.UTF-8");
    auto window = Open(true, 249);
    auto* combo = window->Find<Combo>(u"language_combo");
    ASSERT_TRUE(combo->SelectItem(1));
    PumpPendingMessages();
    const std::u16string path = PermanentConfigPath();
    // The empty default makes a missing file or key fail the comparison instead of passing
    // unnoticed.
    EXPECT_EQ(platform::GetPrivateProfileString(u"Config", u"VKINTLanguage", u"", 260, path), u"EN");
    ASSERT_TRUE(combo->SelectItem(0));
    EXPECT_EQ(platform::GetPrivateProfileString(u"Config", u"VKINTLanguage", u"", 260, path), u"TW");
    // The compared ending is 44 characters long, so the two numbers must change together. On a
    // path shorter than that the subtraction wraps round and substr throws.
    EXPECT_EQ(path.substr(path.size() - 44), u"\\SolvaneIntl\\config_usr\\permanent_config.ini");
    // The window's own texts stay.
    EXPECT_EQ(window->FindControl(u"btn_install")->GetText(), u"立即安裝");
}

TEST(WebPages, OnlyHttpAndHttpsAreOpened) {
    // The standard program `true` ignores its arguments and exits with success, so accepted
    // addresses launch something harmless and no browser opens.
    SetWebBrowserProgramForTesting(u"true");
    struct Row {
        const char16_t* url;
        bool opened;
    };
    // The scheme is matched without regard to case and needs something after it. Other schemes are
    // refused, as are an address with a space or line break in it and a text like "--help", which
    // a program would read as an option.
    const Row rows[] = {
        {u"https://127.0.0.1/html/xieyi.html", true},
        {u"HTTP://127.0.0.1/a?b=c", true},
        {u"file:///etc/passwd", false},
        {u"javascript:alert(1)", false},
        {u"--help", false},
        {u"https://", false},
        {u"https://127.0.0.1/a b", false},
        {u"https://127.0.0.1/\n--x", false},
        {u"", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(OpenWebPage(row.url), row.opened) << Utf8(row.url);
    }
    // This test has no fixture to restore the program in TearDown, so it does so itself.
    SetWebBrowserProgramForTesting(u"xdg-open");
}

TEST_F(MainWindow, InstallDirectoryRules) {
    const BuildFlags domestic = Flags(false, 0);
    // No recorded folder leads to the build's default, while a recorded one that can be used is
    // kept as it is.
    EXPECT_EQ(ChooseInstallDir(u"", domestic), u"D:\\Tervola网络\\TervolaValkeen");
    EXPECT_EQ(ChooseInstallDir(u"C:\\Mine", domestic), u"C:\\Mine");
    EXPECT_EQ(QuickDefaultDir(Flags(true, 0)), u"D:\\Pinebrook\\Solvane");
    // ChooseInstallDir wants more than 419430400 bytes free, so an exact fit yields an empty
    // result. The disk-space line accepts the same figure.
    platform::SetFreeSpaceOverrideForTesting(419430400);  // not more than needed
    EXPECT_EQ(ChooseInstallDir(u"C:\\Mine", domestic), u"");
    // The quick default is returned without looking at the disk, so there is always something to
    // put into the path box.
    EXPECT_EQ(QuickDefaultDir(domestic), u"D:\\Tervola网络\\TervolaValkeen");  // unchecked
}

TEST_F(MainWindow, InstallWithoutAUsableDirectoryOpensThePanelWithTheQuickDefault) {
    auto window = Open(false, 0);
    window->Find<Option>(u"opt_agree")->Selected(true);
    // Set after the window is open, so the shortage is first met when the install button is
    // pressed.
    platform::SetFreeSpaceOverrideForTesting(1024);
    bool started = false;
    // Takes the place of the real start, so that pressing install runs nothing and the flag shows
    // whether it would have.
    window->SetInstallStarterForTesting([&] { started = true; });
    ASSERT_TRUE(window->SimulateClick(u"btn_install"));
    PumpPendingMessages();
    EXPECT_FALSE(started);
    // The refusal is shown, not silent: the panel opens with the default folder and a red line
    // giving the reason, and the window stays on page 0.
    EXPECT_TRUE(window->IsCustomisePanelOpen());
    EXPECT_EQ(window->FindControl(u"edit_input")->GetText(), u"D:\\Tervola网络\\TervolaValkeen");
    EXPECT_EQ(window->FindControl(u"lb_tip")->GetText(), u"该磁盘剩余空间不足，请选择其他目录安装");
    EXPECT_EQ(window->Find<TabLayout>(u"tb_main")->GetCurSel(), 0);
}

TEST_F(MainWindow, InstallStartShrinksTheWindowAndSwitchesToTheProgressPage) {
    struct Case {
        bool international;
        int32_t gameId;
        bool panelOpen;
        int height;
    };
    // The sums come to 326, 369 and 392. In the last case the open panel had added 75, which the
    // start takes off again before the 70 that comes off in each case.
    const Case cases[] = {
        {true, 249, false, 462 - 66 - 70},
        {false, 249, false, 462 - 23 - 70},
        {false, 0, true, 462 + 75 - 75 - 70},
    };
    for (const Case& c : cases) {
        UseLanguage(c.international, "zh_TW.UTF-8");
        auto window = Open(c.international, c.gameId);
        if (c.panelOpen) {
            ASSERT_TRUE(window->SimulateClick(u"btn_free"));
            PumpPendingMessages();
        }
        window->Find<Option>(u"opt_agree")->Selected(true);
        // A counter rather than a flag, so that one click starting the installation twice would be
        // noticed.
        int starts = 0;
        window->SetInstallStarterForTesting([&] { ++starts; });
        ASSERT_TRUE(window->SimulateClick(u"btn_install"));
        PumpPendingMessages();
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(window->GetWindowRect().Height(), c.height);
        EXPECT_EQ(window->Find<TabLayout>(u"tb_main")->GetCurSel(), 1);
        // The folder handed to the part that installs must be the one the window shows, and it
        // must not be empty.
        EXPECT_EQ(window->ControllerInstallDir(), window->InstallDir());
        EXPECT_FALSE(window->ControllerInstallDir().empty());
    }
}

// Every install box fits its button texts inside the buttons and the buttons inside the box.
TEST_F(MainWindow, InstallBoxesFitTheirButtonTexts) {
    struct Case {
        bool international;
        const char* locale;
        InstallBox box;
        int width;
        std::u16string confirm;
        bool cancel;
    };
    const Case cases[] = {
        {true, "en_US.UTF-8", InstallBox::PackageDamaged, 400, u"Retry download", true},
        {true, "en_US.UTF-8", InstallBox::ConnectionError, 540, u"Retry", false},
        {true, "en_US.UTF-8", InstallBox::InstallFailed, 400, u"Retry", true},
        {true, "zh_TW.UTF-8", InstallBox::ConnectionError, 400, u"重試", false},
        {true, "zh_TW.UTF-8", InstallBox::DescriptionError, 400, u"重試", false},
        {false, "", InstallBox::PackageDamaged, 400, u"重新下载", true},
    };
    for (const Case& c : cases) {
        UseLanguage(c.international, c.locale);
        auto window = Open(c.international, 249);
        // The box is created but not yet run, so its size, texts and layout can be examined
        // without a modal loop.
        CMsgBoxDlg* box = window->CreateInstallBox(c.box, u"code:5 type:3");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetWindowRect().Width(), c.width) << c.locale;
        EXPECT_EQ(box->GetWindowRect().Height(), 180);
        EXPECT_EQ(box->FindControl(u"btn_ok")->GetText(), c.confirm);
        EXPECT_EQ(box->FindControl(u"btn_cancel")->IsShown(), c.cancel);
        EXPECT_EQ(box->FindControl(u"lb_code")->GetText(), u"code:5 type:3");
        for (const char16_t* name : {u"btn_ok", u"btn_cancel"}) {
            const Control* button = box->FindControl(name);
            // A hidden button takes no part in the layout, so its rectangle says nothing about
            // fit.
            if (!button->IsShown()) {
                continue;
            }
            const Rect at = button->GetPos();
            // The button must be at least as wide as its measured text, or the label would be cut.
            EXPECT_GE(at.Width(), button->MeasureText(button->GetText()).cx) << Utf8(button->GetText());
            EXPECT_GE(at.left, 0);
            EXPECT_LE(at.right, c.width);
            const Rect container = box->FindControl(u"hlt_btn_0")->GetPos();
            if (std::u16string_view(name) == u"btn_cancel") {
                EXPECT_LE(at.right, container.right);
            }
        }
        // Closing with result 2 before the modal loop starts makes ShowModal return that 2 at once
        // instead of waiting for a click.
        box->Close(2);
        EXPECT_EQ(box->ShowModal(), 2u);
    }
}

namespace {

// Null while no picker is open, which is how the tests notice that one has ended.
CFolderPicker* OpenPicker() {
    return dynamic_cast<CFolderPicker*>(WindowImplBase::FindWindowByClass(u"FolderPicker"));
}

// Runs `steps` one per timer tick while a picker is open, from inside its modal loop.
void DriveThePicker(std::vector<std::function<void(CFolderPicker&)>> steps) {
    static std::vector<std::function<void(CFolderPicker&)>> s_steps;
    static size_t s_next;
    static platform::UINT_PTR s_timer;
    // A sequence whose last step closes the picker leaves its timer running, because the timer
    // stops itself only on a tick with a picker still open. Without this, the old timer would
    // drive the next picker along with the new one.
    if (s_timer != 0) {
        platform::KillTimer(nullptr, s_timer);  // the steps of an earlier picker are done
    }
    s_steps = std::move(steps);
    s_next = 0;
    s_timer = platform::SetTimer(nullptr, 0, 20, [](HWND, UINT, platform::UINT_PTR id, DWORD) {
        CFolderPicker* picker = OpenPicker();
        // Ticks before the picker opens use up no step.
        if (picker == nullptr) {
            return;
        }
        if (s_next >= s_steps.size()) {
            platform::KillTimer(nullptr, id);
            s_timer = 0;
            return;
        }
        // The index advances before the step runs. A tick that arrives while a step is handling
        // messages then gets the following step, not the same one again.
        s_steps[s_next++](*picker);
    });
}

// Reads the texts of the row container's items from top to bottom, as the picker has them at this
// moment.
std::vector<std::u16string> RowTexts(CFolderPicker& picker) {
    std::vector<std::u16string> texts;
    auto* rows = picker.Find<Container>(u"vlt_rows");
    for (int i = 0; i < rows->GetCount(); ++i) {
        texts.push_back(rows->GetItemAt(i)->GetText());
    }
    return texts;
}

}  // namespace

TEST(FolderPaths, ParentsAndJoins) {
    const std::pair<std::u16string, std::u16string> parents[] = {
        {u"C:\\a\\b", u"C:\\a"}, {u"C:\\a", u"C:\\"}, {u"C:\\", u""}, {u"C:\\a\\", u"C:\\"}, {u"", u""}};
    for (const auto& [path, parent] : parents) {
        EXPECT_EQ(ParentFolder(path), parent) << Utf8(path);
    }
    // No second backslash is added after a root. With an empty parent the child stands alone,
    // which is how a drive is reached from the drive list.
    EXPECT_EQ(JoinFolder(u"C:\\", u"a"), u"C:\\a");
    EXPECT_EQ(JoinFolder(u"C:\\a", u"b"), u"C:\\a\\b");
    EXPECT_EQ(JoinFolder(u"", u"D:\\"), u"D:\\");
}

TEST_F(MainWindow, BrowseWalksTheFoldersOfADriveAndAppendsTheProductFolder) {
    for (const char* folder : {"Games", "Apps", "Apps/Inner"}) {
        std::filesystem::create_directories(prefix.DriveHost('D') + "/" + folder);
    }
    TestPrefix::WriteHostFile(prefix.DriveHost('D') + "/file.txt", "x");  // files are not listed
    auto window = Open(false, 0);
    ASSERT_TRUE(window->SimulateClick(u"btn_free"));
    PumpPendingMessages();
    std::vector<std::u16string> seenAtRoot;
    std::u16string typedStart;
    bool done = false;
    // The steps capture locals by reference. That holds because the test waits below until the
    // picker has closed.
    DriveThePicker({
        [&](CFolderPicker& picker) {
            typedStart = picker.FindControl(u"edit_path")->GetText();
            seenAtRoot = RowTexts(picker);
            // Into "Games", the second row.
            auto* rows = picker.Find<Container>(u"vlt_rows");
            // Rows are sorted by name, so Apps is row 0 and Games row 1. The click goes to the
            // middle of the row.
            const Rect at = rows->GetItemAt(1)->GetPos();
            picker.SimulateClickAt({(at.left + at.right) / 2, (at.top + at.bottom) / 2});
        },
        [&](CFolderPicker& picker) {
            // Checked on a later tick than the click, when the picker has had time to move into
            // the folder.
            EXPECT_EQ(picker.CurrentFolder(), u"D:\\Games");
            EXPECT_EQ(picker.FindControl(u"edit_path")->GetText(), u"D:\\Games");
            EXPECT_TRUE(RowTexts(picker).empty());
            picker.SimulateClick(u"btn_ok");
            done = true;
        },
    });
    ASSERT_TRUE(window->SimulateClick(u"btn_select"));
    ASSERT_TRUE(PumpMessagesUntil([&] { return done && OpenPicker() == nullptr; }, 10000));
    // It starts at the folder the product folder goes into, listed from its nearest existing parent.
    EXPECT_EQ(typedStart, u"D:\\Tervola网络");
    // The nearest existing parent is the root of D:, whose two folders are listed; Inner lies one
    // level deeper and the plain file is left out.
    EXPECT_EQ(seenAtRoot, (std::vector<std::u16string>{u"Apps", u"Games"}));
    // The picker returns D:\Games, and the product folder's name is appended to it before it goes
    // into the path box.
    EXPECT_EQ(window->FindControl(u"edit_input")->GetText(), u"D:\\Games\\TervolaValkeen");
    EXPECT_EQ(window->InstallDir(), u"D:\\Games\\TervolaValkeen");
    EXPECT_EQ(window->FindControl(u"lb_tip")->GetTextColor(), 0xffabaeb4u);  // the line followed
}

TEST_F(MainWindow, PickerTakesATypedPathRefusesAPartialOneAndCancelChoosesNothing) {
    auto window = Open(false, 0);
    struct Case {
        std::u16string typed;  // empty: press cancel
        std::u16string result;
    };
    // The first case also shows that a trailing backslash is dropped from the typed path.
    // Cancelling gives an empty result.
    const Case cases[] = {{u"D:\\Other\\", u"D:\\Other"}, {u"", u""}};
    for (const Case& c : cases) {
        bool refused = false;
        std::u16string status;
        DriveThePicker({
            [&](CFolderPicker& picker) {
                // The drive list first: nothing to start from.
                EXPECT_EQ(picker.CurrentFolder(), u"");
                EXPECT_EQ(RowTexts(picker).front(), u"C:\\");
                // A name without a drive is no complete path, so OK must not accept it.
                picker.FindControl(u"edit_path")->SetText(u"Games");
                picker.SimulateClick(u"btn_ok");
            },
            [&](CFolderPicker& picker) {
                // This step runs one tick after the refused OK. A picker that is still visible
                // shows that the dialog stayed open for another try.
                refused = picker.IsVisible();
                status = picker.FindControl(u"lb_status")->GetText();
                if (c.typed.empty()) {
                    picker.SimulateClick(u"btn_cancel");
                } else {
                    picker.FindControl(u"edit_path")->SetText(c.typed);
                    picker.SimulateClick(u"btn_ok");
                }
            },
        });
        // Runs the picker's modal loop and returns when it ends, so the values the steps recorded
        // can be checked straight afterwards.
        std::u16string result = BrowseForFolder(window->GetHWND(), u"");
        EXPECT_TRUE(refused);
        EXPECT_FALSE(status.empty());
        EXPECT_EQ(result, c.result);
    }
}

// At start-up the window object is made before the language is chosen.
TEST_F(MainWindow, TheLanguageChosenAfterTheWindowObjectIsMadeCounts) {
    // Open would construct and create in one go. Here the language changes between the two, so
    // texts or sizes taken in the constructor would be those of the domestic build set up by the
    // fixture.
    auto window = std::make_unique<CMainDlg>(Flags(true, 249));
    UseLanguage(true, "en_US.UTF-8");
    ASSERT_NE(window->Create(nullptr, u"StoneAndSkyfall", platform::WS_POPUP, 0), nullptr);
    // The wider option and the list entry 1 are both marks of the English layout.
    EXPECT_EQ(window->FindControl(u"opt_agree")->GetFixedWidth(), 160);
    EXPECT_EQ(window->Find<Combo>(u"language_combo")->GetCurSel(), 1);
}

// ---- Every surface of a build, as drawn

namespace {

// Covers the ideograph blocks and five full-width punctuation marks. A high surrogate counts as
// Chinese whatever pair it begins, so an emoji would be reported too.
bool IsChineseCharacter(char16_t c) {
    return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xD800 && c <= 0xDBFF) ||
           c == 0x3001 || c == 0x3002 || c == 0xFF0C || c == 0xFF01 || c == 0xFF1F;
}

// Records every text drawn while it lives.
struct DrawnTexts {
    // The observer keeps this object's address, so the object must stay in place while it lives.
    // There is one observer slot, so two of these must not overlap in time.
    DrawnTexts() {
        TextPainter::SetDrawObserverForTesting([this](const DrawnText& drawn) { all.push_back(drawn); });
    }
    // The observer is removed before the vector is destroyed, so no later drawing can write into
    // it.
    ~DrawnTexts() { TextPainter::SetDrawObserverForTesting(nullptr); }
    std::vector<DrawnText> all;
};

// Where a drawn line's glyphs go, for a line drawn from its rectangle's left.
Rect InkOf(const DrawnText& text) {
    return {text.rect.left, text.rect.top, text.rect.left + std::min(text.width, text.rect.Width()),
            text.rect.bottom};
}

// What one surface drew: in an English window no Chinese but the language
// names; in every window no line wider than the control that holds it, and
// (without a popup over the page) no two lines over each other.
void ExpectReadable(WindowImplBase& window, const std::string& where, bool english) {
    DrawnTexts drawn;
    // Taking the picture is what draws the window and fills the list; the returned frame itself is
    // not used.
    window.Snapshot();
    EXPECT_FALSE(drawn.all.empty()) << where;
    // An open popup covers lines of the page on purpose, so the overlap test is skipped then. The
    // language and width checks still run.
    const bool popup = window.GetPaintManager().GetPopupOwner() != nullptr;
    for (size_t i = 0; i < drawn.all.size() && !popup; ++i) {
        // Starting at i + 1 looks at each pair once and never compares a line with itself.
        for (size_t j = i + 1; j < drawn.all.size(); ++j) {
            const Rect a = InkOf(drawn.all[i]);
            const Rect b = InkOf(drawn.all[j]);
            // Right and bottom are exclusive, so two lines that merely touch count as apart.
            const bool apart =
                a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
            EXPECT_TRUE(apart) << where << ": " << Utf8(drawn.all[i].text) << " over "
                               << Utf8(drawn.all[j].text);
        }
    }
    for (const DrawnText& text : drawn.all) {
        // The language list names this language in its own script in an English window too, so
        // this one text is exempt.
        const bool languageName = text.text == u"繁体中文";
        if (english && !languageName) {
            EXPECT_TRUE(std::none_of(text.text.begin(), text.text.end(), IsChineseCharacter))
                << where << ": " << Utf8(text.text);
        }
        // Uses the full text width, not the clipped one of InkOf, since a line that is cut off is
        // just what must be caught.
        EXPECT_LE(text.width, text.rect.Width()) << where << ": " << Utf8(text.text);
        // Nor cut by the window's edge.
        EXPECT_LE(text.rect.left + text.width, window.GetWindowRect().Width())
            << where << ": " << Utf8(text.text);
    }
}

// Draws the modal window of a class once it opens, then ends it as `finish` says.
void WhenModalOpens(std::u16string className, std::function<void(WindowImplBase&)> act) {
    // As with the message box helper, the state sits in statics because the callback has no
    // captures. Only one modal window can be awaited at a time.
    static std::u16string s_class;
    static std::function<void(WindowImplBase&)> s_act;
    s_class = std::move(className);
    s_act = std::move(act);
    platform::SetTimer(nullptr, 0, 20, [](HWND, UINT, platform::UINT_PTR id, DWORD) {
        WindowImplBase* open = WindowImplBase::FindWindowByClass(s_class);
        // A window that exists but is not yet shown is waited for as well.
        if (open == nullptr || !open->IsVisible()) {
            return;
        }
        // Stopped first because the action may pump messages itself, as the folder picker step
        // does, and a further tick would then start the action again from inside.
        platform::KillTimer(nullptr, id);
        s_act(*open);
    });
}

const char* kThreeClauses =
    R"({"message":[{"protocolId":1001,"clauseList":[{"name":"Service Agreement","link":"https://127.0.0.1/a"},)"
    R"({"name":"Privacy Policy","link":"https://127.0.0.1/b"},{"name":"Children","link":"https://127.0.0.1/c"}]}]})";

}  // namespace

TEST_F(MainWindow, EverySurfaceSpeaksTheUsersLanguageAndCutsNoText) {
    struct Case {
        bool international;
        const char* locale;
        bool english;
    };
    const Case cases[] = {{true, "en_US.UTF-8", true}, {true, "zh_TW.UTF-8", false}, {false, "", false}};
    for (const Case& c : cases) {
        UseLanguage(c.international, c.locale);
        const std::string lang = c.locale;
        // Repeated for each language on the same drive; create_directories accepts folders that
        // already exist.
        for (const char* folder : {"Games/A", "Games/B"}) {
            std::filesystem::create_directories(prefix.DriveHost('D') + "/" + folder);
        }
        for (int i = 0; i < 12; ++i) {  // more than a page
            std::filesystem::create_directories(prefix.DriveHost('D') +
                                                "/Many/A very long folder name that "
                                                "goes on and on beyond the row " +
                                                std::to_string(i));
        }
        auto window = Open(c.international, 249);
        ExpectReadable(*window, lang + " options page", c.english);
        // The open list is drawn as a popup over the page, so this round checks language and width
        // but not overlap.
        window->Find<Combo>(u"language_combo")->DropDown();
        ExpectReadable(*window, lang + " language list", c.english);
        window->Find<Combo>(u"language_combo")->CloseUp();

        // The customise panel with the grey line and each red one.
        ASSERT_TRUE(window->SimulateClick(u"btn_free"));
        PumpPendingMessages();
        ExpectReadable(*window, lang + " customise panel", c.english);
        auto* edit = window->Find<Edit>(u"edit_input");
        edit->SetText(u"Q:\\Games");
        ExpectReadable(*window, lang + " invalid folder", c.english);
        platform::SetFreeSpaceOverrideForTesting(1024);
        edit->SetText(u"D:\\Games");
        ExpectReadable(*window, lang + " disk full", c.english);
        // Space is restored before the R: drive is tried, so the next red line comes from the
        // missing access and not from the full disk.
        platform::SetFreeSpaceOverrideForTesting(kPlenty);
        ASSERT_TRUE(platform::DefineDrive(u'R', "/proc"));
        edit->SetText(u"R:\\Games");
        ExpectReadable(*window, lang + " no access", c.english);
        edit->SetText(u"D:\\Many");

        // The picker on a page of long names, and with its hint.
        bool pickerDrawn = false;
        WhenModalOpens(u"FolderPicker", [&](WindowImplBase& picker) {
            ExpectReadable(picker, lang + " folder picker", c.english);
            EXPECT_FALSE(picker.FindControl(u"lb_page")->GetText().empty());
            picker.FindControl(u"edit_path")->SetText(u"Games");
            picker.SimulateClick(u"btn_ok");
            // Gives the picker a chance to take in the refused path before its hint is drawn.
            PumpPendingMessages();
            ExpectReadable(picker, lang + " folder picker hint", c.english);
            picker.SimulateClick(u"btn_cancel");
            pickerDrawn = true;
        });
        ASSERT_TRUE(window->SimulateClick(u"btn_select"));
        ASSERT_TRUE(PumpMessagesUntil([&] { return pickerDrawn && OpenPicker() == nullptr; }, 10000));

        // The boxes of the options page: the agreement tip and the exit confirmation.
        for (const char16_t* button : {u"btn_install", u"btn_close"}) {
            bool boxDrawn = false;
            WhenModalOpens(u"tervolaim", [&](WindowImplBase& box) {
                ExpectReadable(box, lang + " box of " + Utf8(button), c.english);
                // The close button ends both boxes without agreeing. For the exit question that
                // leaves the main window open for the steps that follow.
                box.SimulateClick(u"btn_close");
                boxDrawn = true;
            });
            ASSERT_TRUE(window->SimulateClick(button));
            ASSERT_TRUE(PumpMessagesUntil([&] { return boxDrawn && OpenBox() == nullptr; }, 10000));
        }
        for (InstallBox kind : {InstallBox::ConnectionError, InstallBox::DescriptionError,
                                InstallBox::PackageDamaged, InstallBox::InstallFailed}) {
            CMsgBoxDlg* box = window->CreateInstallBox(kind, u"code:5 type:3");
            ASSERT_NE(box, nullptr);
            // The box can be drawn before its modal loop runs; the next two lines then end it with
            // result 2.
            ExpectReadable(*box, lang + " install box " + std::to_string(static_cast<int>(kind)), c.english);
            box->Close(2);
            box->ShowModal();
        }
        bool runningDrawn = false;
        WhenModalOpens(u"tervolaim", [&](WindowImplBase& box) {
            ExpectReadable(box, lang + " already running", c.english);
            box.SimulateClick(u"btn_ok");
            runningDrawn = true;
        });
        // Returns only after the box has been answered, so the flag can be checked without pumping
        // messages.
        ShowAlreadyRunningBox(c.international);
        EXPECT_TRUE(runningDrawn);

        // The protocol list's row, and the progress page with its bubble and then the installing label.
        window->OnProtocolListReply(kThreeClauses, 0, 0);
        PumpPendingMessages();
        ExpectReadable(*window, lang + " protocol list row", c.english);
        // An empty starter lets the window move on to the progress page while nothing is
        // installed.
        window->SetInstallStarterForTesting([] {});
        // After the list has arrived the dynamic row is the one on show, so its option is the one
        // that has to be selected.
        window->Find<Option>(u"opt_agree1")->Selected(true);
        // Replaces D:\Many with a folder that passes the checks, so the click below goes on to the
        // progress page.
        edit->SetText(u"D:\\Games");
        ASSERT_TRUE(window->SimulateClick(u"btn_install"));
        PumpPendingMessages();
        window->SetProgressFigures({1000, 500, 0, 0, false});
        window->RedrawProgress(false);
        ExpectReadable(*window, lang + " progress page", c.english);
        // The window goes first and its quit message is drained afterwards, so neither reaches the
        // next language.
        window.reset();
        DrainQuit();
    }
}

TEST_F(MainWindow, TheProtocolListsRowSpeaksTheWindowsLanguage) {
    struct Case {
        bool international;
        const char* locale;
        std::u16string agree;
        std::u16string customise;
        std::u16string between;
        std::u16string beforeLast;
    };
    const Case cases[] = {
        {true, "en_US.UTF-8", u"Read and Agree to the", u"Customize Options", u", ", u" and "},
        {true, "zh_TW.UTF-8", u"閱讀並同意", u"自定義選項", u"、", u"和"},
        {false, "", u"阅读并同意", u"自定义选项", u"、", u"和"},
    };
    for (const Case& c : cases) {
        UseLanguage(c.international, c.locale);
        auto window = Open(c.international, 249);
        window->OnProtocolListReply(kThreeClauses, 0, 0);
        PumpPendingMessages();
        auto* row = window->Find<Container>(u"about_protocol");
        ASSERT_TRUE(row->IsVisible());
        EXPECT_EQ(window->FindControl(u"opt_agree1")->GetText(), c.agree) << c.locale;
        EXPECT_EQ(window->FindControl(u"btn_free1")->GetText(), c.customise) << c.locale;
        // Three items from the layout plus three links and two joiners. The joiners therefore sit
        // at index 4, between the first two links, and at index 6, before the last.
        ASSERT_EQ(row->GetCount(), 3 + 5);
        EXPECT_EQ(row->GetItemAt(4)->GetText(), c.between) << c.locale;
        EXPECT_EQ(row->GetItemAt(6)->GetText(), c.beforeLast) << c.locale;
        // The joiner's colour against the page behind it: at least 4.5:1.
        const Frame frame = window->Snapshot();
        const Rect joiner = row->GetItemAt(6)->GetPos();
        // Relative luminance as WCAG defines it: each sRGB channel is made linear and then
        // weighted, so the result runs from 0 for black to 1 for white.
        auto luminance = [](Color color) {
            auto channel = [](uint32_t v) {
                const double s = v / 255.0;
                return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel((color >> 16) & 0xff) + 0.7152 * channel((color >> 8) & 0xff) +
                   0.0722 * channel(color & 0xff);
        };
        const double text = luminance(row->GetItemAt(6)->GetTextColor());
        // The bottom edge is exclusive, so this pixel lies just under the joiner and shows the
        // page rather than a glyph.
        const double page = luminance(frame.Pixel(joiner.left, joiner.bottom));
        // The lighter colour goes on top, so the ratio is at least 1 whether the text or the page
        // is the brighter one.
        EXPECT_GE((std::max(text, page) + 0.05) / (std::min(text, page) + 0.05), 4.5) << c.locale;
    }
}

// The open panel takes the window along when its row grows, and the progress
// page has its one height whatever the panel did before.
TEST_F(MainWindow, TheWindowFollowsTheOpenPanelAndTheProgressPageHasOneHeight) {
    UseLanguage(true, "en_US.UTF-8");
    auto window = Open(true, 249);
    window->SetInstallStarterForTesting([] {});
    platform::SetFreeSpaceOverrideForTesting(1024);  // the panel opens on a red line
    ASSERT_TRUE(window->SimulateClick(u"btn_free"));
    PumpPendingMessages();
    // The panel has to fit between the language list above it and the agreement row below it; both
    // edges are checked again after the row's height may have changed.
    auto noOverlap = [&] {
        EXPECT_LE(window->FindControl(u"about_free")->GetPos().bottom,
                  window->FindControl(u"about_protocol_default")->GetPos().top);
        EXPECT_GE(window->FindControl(u"about_free")->GetPos().top,
                  window->FindControl(u"language_combo")->GetPos().bottom);
    };
    // Read from the layout, since the row's height depends on the text of the line and the red one
    // is showing here.
    const int row = window->FindControl(u"about_free")->GetFixedHeight();
    EXPECT_EQ(window->GetWindowRect().Height(), 462 + row);
    noOverlap();
    platform::SetFreeSpaceOverrideForTesting(kPlenty);  // the line turns grey
    window->Find<Edit>(u"edit_input")->SetText(u"");
    window->SimulateClickAt({60, window->FindControl(u"edit_input")->GetPos().top + 10});
    window->SimulateText(u"D:\\Games");
    PumpPendingMessages();
    EXPECT_EQ(window->FindControl(u"lb_tip")->GetTextColor(), 0xffabaeb4u);
    // The height is read afresh. `row` was measured under the red line and may no longer be right.
    EXPECT_EQ(window->GetWindowRect().Height(), 462 + window->FindControl(u"about_free")->GetFixedHeight());
    noOverlap();
    window->Find<Option>(u"opt_agree")->Selected(true);
    ASSERT_TRUE(window->SimulateClick(u"btn_install"));
    PumpPendingMessages();
    // 462 - 66 - 70, the same height as when the installation starts with the panel closed.
    // Anything left over from the panel would show up here.
    EXPECT_EQ(window->GetWindowRect().Height(), 326);
}

// A typed folder the installer would not use is replaced in the box first,
// and nothing starts until the user has seen it.
TEST_F(MainWindow, InstallShowsTheFolderThatWillBeUsedBeforeUsingIt) {
    auto window = Open(false, 249);
    bool started = false;
    window->SetInstallStarterForTesting([&] { started = true; });
    window->Find<Option>(u"opt_agree")->Selected(true);
    ASSERT_TRUE(window->SimulateClick(u"btn_free"));
    PumpPendingMessages();
    window->Find<Edit>(u"edit_input")->SetText(u"");
    window->SimulateClickAt({60, window->FindControl(u"edit_input")->GetPos().top + 10});
    window->SimulateText(u"Q:\\Nowhere");
    PumpPendingMessages();
    // The first press only swaps the folder in the box; the second, with a usable folder on show,
    // starts the installation.
    ASSERT_TRUE(window->SimulateClick(u"btn_install"));
    PumpPendingMessages();
    EXPECT_FALSE(started);
    const std::u16string shown = window->FindControl(u"edit_input")->GetText();
    EXPECT_NE(shown, u"Q:\\Nowhere");
    // The window's record must change together with the box, or the second press would still work
    // with the refused path.
    EXPECT_EQ(window->InstallDir(), shown);
    ASSERT_TRUE(window->SimulateClick(u"btn_install"));
    PumpPendingMessages();
    EXPECT_TRUE(started);
    EXPECT_EQ(window->ControllerInstallDir(), shown);
}

// Closing from the window manager (WM_SYSCOMMAND SC_CLOSE) asks as the close button does.
TEST_F(MainWindow, TheWindowManagersCloseAsksFirst) {
    for (const char16_t* answer : {u"btn_cancel", u"btn_ok"}) {
        auto window = Open(false, 249);
        HWND hwnd = window->GetHWND();
        BoxSeen seen;
        WhenBoxOpens(&seen, [answer](CMsgBoxDlg* box) { box->SimulateClick(answer); });
        // Posted rather than sent, so the request arrives through the message loop that the next
        // line pumps.
        platform::PostMessage(hwnd, platform::WM_SYSCOMMAND, SC_CLOSE, 0);
        ASSERT_TRUE(PumpMessagesUntil([&] { return seen.opened && OpenBox() == nullptr; }, 10000));
        PumpPendingMessages();
        EXPECT_EQ(seen.text, u"是否退出安装？");
        // Only the confirming answer ends the window; cancelling leaves it as it was.
        EXPECT_EQ(platform::IsWindow(hwnd), std::u16string_view(answer) == u"btn_cancel");
        // Run after both answers: when no quit message is waiting, it just finishes the pending
        // messages.
        DrainQuit();
    }
}

// The keyboard: Tab in reading order with a ring drawn, Enter on the default
// button and Escape on the box's close.
TEST_F(MainWindow, TabFollowsTheLayoutAndEnterAndEscapeAnswerABox) {
    auto window = Open(false, 249);
    // Taken before any key is pressed, so it serves as the picture without a focus ring.
    const Frame before = window->Snapshot();
    std::vector<std::u16string> order;
    // Seven presses reach the seven controls listed below. The path box and the auto-start option
    // are not among them, as the panel is closed.
    for (int i = 0; i < 7; ++i) {
        window->SimulateKey(vk::kTab);
        PumpPendingMessages();
        order.push_back(window->GetPaintManager().GetFocus()->GetName());
    }
    EXPECT_EQ(order, (std::vector<std::u16string>{u"btn_min", u"btn_close", u"language_combo", u"opt_agree",
                                                  u"btn_agreement", u"btn_agreement1", u"btn_free"}));
    // The ring is in the picture around the focused control, not in the one before.
    const Rect focused = window->FindControl(u"btn_free")->GetPos();
    const Frame after = window->Snapshot();
    // The sampled pixel lies two to the left of the button, because the ring is drawn around the
    // control and not on it.
    EXPECT_EQ(after.Pixel(focused.left - 2, focused.top + 3), 0xff5cc8ffu);
    EXPECT_NE(before.Pixel(focused.left - 2, focused.top + 3), 0xff5cc8ffu);

    struct Case {
        uint32_t key;
        UINT result;
    };
    for (const Case c : {Case{vk::kReturn, 1u}, Case{vk::kEscape, 2u}}) {
        CMsgBoxDlg* box = CMsgBoxDlg::CreateMessageBox(window->GetHWND(), u"text", u"", u"", u"", u"", 0, 0);
        ASSERT_NE(box, nullptr);
        // The key is delivered before the modal loop starts. The result is kept, and ShowModal
        // returns it: 1 for Enter, 2 for Escape.
        box->SimulateKey(c.key);
        EXPECT_EQ(box->ShowModal(), c.result);
    }
}

TEST_F(MainWindow, PathBoxesCopyCutAndPasteThroughTheClipboard) {
    auto window = Open(false, 249);
    ASSERT_TRUE(window->SimulateClick(u"btn_free"));
    PumpPendingMessages();
    auto* edit = window->Find<Edit>(u"edit_input");
    const std::u16string original = edit->GetText();
    // Clicking into the box gives it the focus, without which the keys would go elsewhere.
    window->SimulateClickAt({60, edit->GetPos().top + 10});
    for (uint32_t key : {vk::kA, vk::kC, vk::kEnd}) {
        // End is sent without Ctrl. It drops the selection made by Ctrl+A and moves to the end, so
        // the typed text is added instead of replacing the path.
        window->SimulateKey(key, key == vk::kEnd ? 0u : uint32_t{kModControl});
    }
    window->SimulateText(u"\\Copy");
    PumpPendingMessages();
    EXPECT_EQ(edit->GetText(), original + u"\\Copy");
    window->SimulateKey(vk::kA, kModControl);
    // The cut puts the longer text on the clipboard in place of the copy made before, which is why
    // the pastes below bring back "\Copy" as well.
    window->SimulateKey(vk::kX, kModControl);
    PumpPendingMessages();
    EXPECT_EQ(edit->GetText(), u"");
    EXPECT_EQ(window->InstallDir(), u"");  // a cut is a change like any other
    window->SimulateKey(vk::kV, kModControl);
    // The second paste shows that pasting does not use up the clipboard.
    window->SimulateKey(vk::kV, kModControl);
    PumpPendingMessages();
    EXPECT_EQ(edit->GetText(), original + u"\\Copy" + original + u"\\Copy");
    EXPECT_EQ(window->InstallDir(), edit->GetText());
}

TEST_F(MainWindow, PickerKeepsTheFolderEntersOneFolderPerDoubleClickAndAnswersTheKeys) {
    for (int i = 0; i < 12; ++i) {
        // Names run from 10 to 21, all of two digits, so sorting them as text gives number order
        // and 10 is the first row. Each holds a folder Inner that a second click could wrongly
        // enter.
        std::filesystem::create_directories(prefix.DriveHost('D') + "/Games/" + std::to_string(10 + i) +
                                            "/Inner");
    }
    auto window = Open(false, 249);
    ASSERT_TRUE(window->SimulateClick(u"btn_free"));
    PumpPendingMessages();
    window->Find<Edit>(u"edit_input")->SetText(u"D:\\Games\\TervolaValkeen");
    PumpPendingMessages();
    // OK at once, twice over: the folder stays.
    bool done = false;
    // Opens the picker, waits for the armed steps to end it and resets the flag for the next run.
    // A failed ASSERT leaves only this lambda, not the test.
    auto runPicker = [&] {
        ASSERT_TRUE(window->SimulateClick(u"btn_select"));
        ASSERT_TRUE(PumpMessagesUntil([&] { return done && OpenPicker() == nullptr; }, 10000));
        done = false;
    };
    // A second round would reveal the product folder being appended again, as in
    // D:\Games\TervolaValkeen\TervolaValkeen.
    for (int round = 0; round < 2; ++round) {
        DriveThePicker({[&](CFolderPicker& picker) {
            picker.SimulateClick(u"btn_ok");
            done = true;
        }});
        runPicker();
        EXPECT_EQ(window->InstallDir(), u"D:\\Games\\TervolaValkeen") << round;
    }
    // A double click on the first row enters that folder only; the pages are counted.
    std::u16string entered;
    std::u16string page;
    // Both flags start opposite to the expected result, so the checks also fail if the step never
    // runs.
    bool previousEnabled = true;
    bool nextEnabled = false;
    DriveThePicker({
        [&](CFolderPicker& picker) {
            page = picker.FindControl(u"lb_page")->GetText();
            previousEnabled = picker.FindControl(u"btn_prev")->IsEnabled();
            nextEnabled = picker.FindControl(u"btn_next")->IsEnabled();
            const Rect at = picker.Find<Container>(u"vlt_rows")->GetItemAt(0)->GetPos();
            const Point centre{(at.left + at.right) / 2, (at.top + at.bottom) / 2};
            picker.SimulateClickAt(centre);
            // After the first click the list may already show Inner at this spot. If the second
            // click entered it, the folder would become D:\Games\10\Inner.
            picker.SimulateClickAt(centre);
        },
        [&](CFolderPicker& picker) {
            entered = picker.CurrentFolder();
            picker.SimulateKey(vk::kEscape);
            done = true;
        },
    });
    runPicker();
    // Twelve folders do not fit on one page. On the first of two pages there is nothing before, so
    // only the button for the next page is enabled.
    EXPECT_EQ(page, u"1 / 2");
    EXPECT_FALSE(previousEnabled);
    EXPECT_TRUE(nextEnabled);
    EXPECT_EQ(entered, u"D:\\Games\\10");
    EXPECT_EQ(window->InstallDir(), u"D:\\Games\\TervolaValkeen");  // Escape chose nothing
    // Enter in the path box takes the typed folder.
    DriveThePicker({[&](CFolderPicker& picker) {
        picker.FindControl(u"edit_path")->SetText(u"D:\\Games\\11");
        picker.SimulateKey(vk::kReturn);
        done = true;
    }});
    runPicker();
    // Enter acts as OK does: the typed folder is taken and the product folder's name is appended
    // to it.
    EXPECT_EQ(window->InstallDir(), u"D:\\Games\\11\\TervolaValkeen");
}
