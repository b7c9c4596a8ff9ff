// The main window with the real services behind it, drawn off-screen, against
// a cpp-httplib server on loopback: the protocol list it fetches becomes the
// clause links, and an install whose description fails shows the error box
// over the progress page; "retry" starts a fresh attempt.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "AppSettings.h"
#include "MainApp.h"
#include "MainDlg.h"
#include "MsgBoxDlg.h"
#include "platform/PathSpace.h"
#include "skin/SkinResource.h"
#include "tests/support/LoopbackSettings.h"
#include "tests/support/TestPrefix.h"
#include "toolkit/Resource.h"

using namespace toolkit;

namespace {

// One protocol entry with two clauses, served as the body of the protocol list request. The test
// expects it to replace the default terms row.
constexpr const char* kProtocolList =
    R"({"code":0,"message":[{"protocolId":1001,"clauseList":[)"
    R"({"name":"《用户协议》","link":"http://127.0.0.1:9/a"},{"name":"《隐私政策》","link":"http://127.0.0.1:9/b"}]}]})";

// Swaps the first occurrence only. ASSERT_NE needs a void function and leaves just this one, so a
// missing address marks the test failed while the caller carries on with the text unchanged.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// Null stands for "no box open" in the waits and timers below; the cast also gives null for a
// window of another type.
CMsgBoxDlg* OpenBox() {
    return dynamic_cast<CMsgBoxDlg*>(WindowImplBase::FindWindowByClass(u"tervolaim"));
}

}  // namespace

TEST(MainWindowWithServices, ProtocolListAndAFailedDescriptionAgainstALoopbackServer) {
    TestPrefix prefix;
    SetBackend(Backend::Offscreen);
    // 100 GiB (100 * 2^30 bytes), so the outcome does not depend on the disk of the machine
    // running the test.
    platform::SetFreeSpaceOverrideForTesting(100ull << 30);

    httplib::Server server;
    // Atomic because the handler counts on a server thread while the test's thread reads.
    std::atomic<int> descriptionRequests{0};
    server.Get("/vk/protocol/list", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kProtocolList, "application/json");
    });
    server.Get("/desc.txt", [&](const httplib::Request&, httplib::Response& res) {
        ++descriptionRequests;
        res.status = 404;
    });
    // Bound before the thread starts, because the settings text below needs the port. Requests
    // arriving before the loop runs wait in the backlog.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serverThread([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    std::string settingsText = LoopbackSettingsText("Log=0\r\n");
    Replace(settingsText, "http://127.0.0.1:9/xqradodezudad.txt", base + "/desc.txt");
    Replace(settingsText, "http://127.0.0.1:9/vk/protocol/list", base + "/vk/protocol/list");
    const std::string settingsPath = prefix.Host(u"C:\\vkradodezudad.ini");
    TestPrefix::WriteHostFile(settingsPath, settingsText);

    AppSettings& settings = *AppSettings::Instance();
    LoadBuildFlags(settings);
    // Set after LoadBuildFlags, which works on the same object, so that these values are the ones
    // that stand.
    settings.international = false;
    settings.language.clear();
    skin::RegisterSkinResource();
    ASSERT_TRUE(resources::LoadArchiveFromResource(skin::kResourceType, skin::kResourceId));
    BuildFlags flags;
    flags.channelId = u"2";
    flags.gameName = u"StoneAndSkyfall";
    {
        // The inner block ends the window's life before the server it talks to is stopped.
        CMainDlg window(flags);
        MainApp::Init(&window, settings);
        // The same file as written above, now under its Windows path. It is read before
        // StartupDecision, so the window starts with the loopback addresses.
        settings.config = ReadSettingsFile(u"C:\\vkradodezudad.ini", false);
        ASSERT_FALSE(settings.config.refused);
        ASSERT_NE(window.Create(nullptr, flags.gameName, platform::WS_POPUP, 0), nullptr);
        window.CenterWindow();
        window.StartupDecision();
        EXPECT_TRUE(window.IsVisible());

        // The list's clauses become the terms row.
        ASSERT_TRUE(
            PumpMessagesUntil([&] { return window.FindControl(u"about_protocol")->IsVisible(); }, 20000));
        EXPECT_FALSE(window.FindControl(u"about_protocol_default")->IsVisible());
        EXPECT_NE(window.FindControl(u"btnProtocol"), nullptr);

        window.Find<Option>(u"opt_agree1")->Selected(true);
        ASSERT_TRUE(window.SimulateClick(u"btn_install"));
        // The description fails: the error box opens over the progress page.
        struct Seen {
            bool opened = false;
            int width = 0, height = 0;
            std::u16string text, title, confirm, code;
            // Starts as the opposite of the expected value, as page does with -1, so a field that
            // was not filled in cannot pass.
            bool cancelShown = true;
            int page = -1;
            int requestsWhenOpen = 0;
        };
        // The timer callbacks capture nothing, so what they read or record has to be reachable
        // through statics.
        static Seen seen;
        static CMainDlg* theWindow;
        static std::atomic<int>* requests;
        theWindow = &window;
        requests = &descriptionRequests;
        // Looks for the box every 20 ms. The box runs its own message loop while open, so the
        // checks and the click have to come from a timer dispatched inside that loop.
        platform::SetTimer(nullptr, 0, 20, [](HWND, UINT, platform::UINT_PTR id, DWORD) {
            CMsgBoxDlg* box = OpenBox();
            if (box == nullptr) {
                return;
            }
            // Stopped at the first sight of the box; a timer left running would also answer the
            // box that the second failure opens.
            platform::KillTimer(nullptr, id);
            seen.opened = true;
            seen.width = box->GetWindowRect().Width();
            seen.height = box->GetWindowRect().Height();
            seen.text = box->FindControl(u"lb_text")->GetText();
            seen.title = box->FindControl(u"lb_title")->GetText();
            seen.confirm = box->FindControl(u"btn_ok")->GetText();
            seen.code = box->FindControl(u"lb_code")->GetText();
            seen.cancelShown = box->FindControl(u"btn_cancel")->IsShown();
            seen.page = theWindow->Find<TabLayout>(u"tb_main")->GetCurSel();
            // Taken before the click, so a higher count later can only come from a request made
            // after this point.
            seen.requestsWhenOpen = requests->load();
            box->SimulateClick(u"btn_ok");  // retry
        });
        // Both halves are needed: without "opened" the wait would end at once, before any box had
        // appeared.
        ASSERT_TRUE(PumpMessagesUntil([&] { return seen.opened && OpenBox() == nullptr; }, 20000));
        EXPECT_EQ(seen.page, 1);
        EXPECT_EQ(seen.text, u"连接超时，请检查网络是否正常");
        EXPECT_EQ(seen.title, u"提示信息");
        EXPECT_EQ(seen.confirm, u"重试");
        // The 404 is the status the description handler answers with.
        EXPECT_EQ(seen.code, u"code 404 type 4");
        EXPECT_FALSE(seen.cancelShown);
        EXPECT_EQ(seen.width, 400);
        EXPECT_EQ(seen.height, 180);
        EXPECT_EQ(window.GetWindowRect().Height(), 462 - 70);
        // "Retry" is a fresh attempt: the description is asked for again.
        ASSERT_TRUE(
            PumpMessagesUntil([&] { return descriptionRequests.load() > seen.requestsWhenOpen; }, 20000));
        // The second failure opens the box again; closing the main window ends it and the window.
        // (The box runs its own loop, so a timer inside it does the closing, as the taskbar would.)
        platform::SetTimer(nullptr, 0, 20, [](HWND, UINT, platform::UINT_PTR id, DWORD) {
            if (OpenBox() != nullptr) {
                platform::KillTimer(nullptr, id);
                // Posted, so the callback returns first and the close is handled from the message
                // queue afterwards.
                platform::PostMessage(theWindow->GetHWND(), platform::WM_CLOSE, 0, 0);
            }
        });
        ASSERT_TRUE(PumpMessagesUntil([&] { return !platform::IsWindow(window.GetHWND()); }, 20000));
        EXPECT_EQ(OpenBox(), nullptr);
        EXPECT_EQ(window.InstallFlow(), nullptr);
        // Called while the window still exists, since Init was given a pointer to it.
        MainApp::Shutdown(settings);
    }
    // Stopping makes listen_after_bind return; joining first would wait forever.
    server.stop();
    serverThread.join();
    // The override outlives this test's objects, so it is cleared for the tests that follow.
    platform::SetFreeSpaceOverrideForTesting(std::nullopt);
}
