// A toolkit window on the system's desktop, for the GUI tests that drive it from
// outside (xdotool under Wine on Xvfb). It says on its standard output where its
// parts are, how long the first painted frame took from the process's start, and
// what the user did; it writes its off-screen frame for comparison with a capture.
//
// Usage: vk_guiwindow box FRAME.png   (exit code: the box's result, 1 confirm, 2 close)
//        vk_guiwindow main EN|TW FRAME.png [panel]  (the installer's main window of an
//                                      international build in that language, the customise
//                                      panel open if asked; ends when closed)
//        vk_guiwindow edit FRAME.png  (prints the edit box's text as it changes, and what is
//                                      clicked or toggled; ends when closed)

#include <cstdio>
#include <memory>
#include <string>

#include "AppSettings.h"
#include "LanguageTexts.h"
#include "MainDlg.h"
#include "MsgBoxDlg.h"
#include "platform/Locale.h"
#include "platform/Process.h"
#include "skin/SkinResource.h"
#include "tests/support/SampleMainWindow.h"
#include "toolkit/Controls.h"
#include "toolkit/Host.h"
#include "toolkit/Resource.h"
#include "toolkit/WindowImplBase.h"

using namespace toolkit;

// Milliseconds since the system created this process (GuiWindowClock.cpp).
double SinceProcessStart();

namespace {

void Report(WindowImplBase& window, const char* part, const std::string& frame) {
    Rect w = window.GetWindowRect();
    Rect p = window.FindControl(Utf16(part))->GetPos();
    std::printf("painted_ms %.0f\n", SinceProcessStart());
    std::printf("window %d %d %d %d\n", w.left, w.top, w.Width(), w.Height());
    std::printf("%s %d %d %d %d\n", part, p.left, p.top, p.right, p.bottom);
    std::printf("frame %s\n", window.Snapshot().WritePng(frame) ? "written" : "failed");
    std::fflush(stdout);
}

class EditWindow : public WindowImplBase {
public:
    std::u16string GetWindowClassName() const override { return u"GuiEditWindow"; }

protected:
    std::u16string GetSkinFile() override { return u"InstallPackages.xml"; }
    // The customise row with the path box, as its button opens it.
    void InitWindow() override { FindControl(u"about_free")->SetVisible(true); }
    void Notify(Notification& msg) override {
        if (msg.type == u"textchanged" && msg.sender != nullptr) {
            std::printf("text %s\n", Utf8(msg.sender->GetText()).c_str());
            std::fflush(stdout);
        }
        if ((msg.type == u"click" || msg.type == u"selectchanged") && msg.sender != nullptr) {
            std::printf("%s %s\n", Utf8(msg.type).c_str(), Utf8(msg.sender->GetName()).c_str());
            std::fflush(stdout);
        }
        WindowImplBase::Notify(msg);
    }
    void OnFinalMessage(HWND) override { platform::PostQuitMessage(0); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc >= 4 && argc <= 5 && std::string(argv[1]) == "main")) {
        std::fprintf(stderr, "usage: vk_guiwindow box|edit FRAME.png, vk_guiwindow main EN|TW FRAME.png\n");
        return 64;
    }
    const std::string mode = argv[1];
    skin::RegisterSkinResource();
    if (!resources::LoadArchiveFromResource(skin::kResourceType, skin::kResourceId)) {
        std::fprintf(stderr, "vk_guiwindow: no skin archive\n");
        return 70;
    }
    // As the installer does: the box's shadow where the desktop composes windows, none
    // (and no black margin) where it does not, as under Wine on Xvfb.
    InitializeShadow(nullptr);
    if (GetBackend() != Backend::Native) {
        std::fprintf(stderr, "vk_guiwindow: no desktop to show a window on\n");
        return 69;
    }
    if (mode == "box") {
        CMsgBoxDlg* box =
            CMsgBoxDlg::CreateMessageBox(nullptr, u"是否退出安装?", u"Tip", u"", u"", u"", 0, 0);
        if (box == nullptr) {
            return 70;
        }
        PumpPendingMessages();
        Report(*box, "btn_ok", argv[2]);
        UINT result = box->ShowModal();
        std::printf("result %u\n", result);
        return static_cast<int>(result);
    }
    if (mode == "edit") {
        EditWindow window;
        if (window.Create(nullptr, u"GuiEditWindow", platform::WS_POPUP, 0) == nullptr) {
            return 70;
        }
        window.ShowWindow(true);
        PumpPendingMessages();
        Report(window, "edit_input", argv[2]);
        platform::MSG msg;
        while (platform::GetMessage(&msg) > 0) {
            platform::DispatchMessage(&msg);
        }
        return 0;
    }
    if (mode == "main") {
        // The language as the system would name it for the user.
        platform::SetUserLanguageForTesting(std::string(argv[2]) == "TW" ? platform::LANG_ID_CHINESE_TAIWAN
                                                                         : platform::LANG_ID_ENGLISH_US);
        const std::unique_ptr<CMainDlg> created = CreateSampleMainWindow();
        if (!created) {
            return 70;
        }
        CMainDlg& window = *created;
        window.SetInstallStarterForTesting([] {});
        window.ShowWindow(true);
        PumpPendingMessages();
        if (argc == 5 && std::string(argv[4]) == "panel") {
            window.SimulateClick(u"btn_free");  // the customise panel open
            PumpPendingMessages();
        }
        Report(window, "btn_free", argv[3]);
        for (const char* part : {"btn_select", "btn_close", "btn_install"}) {
            Rect p = window.FindControl(Utf16(part))->GetPos();
            std::printf("%s %d %d %d %d\n", part, p.left, p.top, p.right, p.bottom);
        }
        std::fflush(stdout);
        platform::MSG msg;
        while (platform::GetMessage(&msg) > 0) {
            platform::DispatchMessage(&msg);
        }
        return 0;
    }
    std::fprintf(stderr, "vk_guiwindow: unknown mode %s\n", mode.c_str());
    return 64;
}
