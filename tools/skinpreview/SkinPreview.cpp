// vk_skinpreview: draws the installer's windows from the built-in skin into PNG
// files, so the skin can be looked at without running an install:
//
//   vk_skinpreview <output folder>
//
// page0_CN.png   the options page with the layout's own (domestic) texts
// page0_EN.png   the options page of an international build in English
// page0_TW.png   the same in traditional Chinese
// page1.png      the progress page at 50 %
// box_*.png      every message box the installer shows, with its shadow

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "LanguageTexts.h"
#include "MainDlg.h"
#include "MsgBoxDlg.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "skin/SkinResource.h"
#include "toolkit/Containers.h"
#include "toolkit/Controls.h"
#include "toolkit/Render.h"
#include "toolkit/Resource.h"
#include "toolkit/WindowImplBase.h"

using namespace toolkit;

namespace {

std::string g_dir;

bool Write(const Frame& frame, const std::string& name) {
    std::string path = g_dir + "/" + name;
    if (!frame.WritePng(path)) {
        std::fprintf(stderr, "vk_skinpreview: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

bool LoadTable(const std::u16string& language) {
    TextTable().clear();
    std::string bytes;
    return resources::ReadFile(u"vk_string_" + language + u".json", bytes) &&
           ParseJsonBytes(bytes, TextTable());
}

// The installer's own main window for a language ("CN": a domestic build),
// in the state it starts in. The locale picks the language as at start-up.
std::unique_ptr<CMainDlg> OpenMain(const std::u16string& language) {
    const bool international = language != u"CN";
    AppSettings::Instance()->international = international;
    AppSettings::Instance()->language.clear();
    if (international) {
        // As the start-up chooses for a user of that language (the system's language on
        // Windows, the locale on Linux), without asking either.
        AppSettings::Instance()->language = language;
        TextPainter::SetLanguage(language == u"TW" ? "zh-tw" : "zh-cn");
        LoadTable(language);
    }
    BuildFlags flags;
    flags.international = international;
    flags.gameId = 249;
    flags.channelId = international ? u"0" : u"2";
    flags.gameName = u"StoneAndSkyfall";
    auto w = std::make_unique<CMainDlg>(flags);
    if (w->Create(nullptr, flags.gameName, platform::WS_POPUP, 0) == nullptr) {
        return nullptr;
    }
    w->ShowWindow(true);
    // The picture shows no attempt: the install button only switches pages.
    w->SetInstallStarterForTesting([] {});
    PumpPendingMessages();
    return w;
}

bool Pages() {
    bool ok = true;
    for (const std::u16string language : {u"CN", u"EN", u"TW"}) {
        auto w = OpenMain(language);
        if (!w) {
            return false;
        }
        ok &= Write(w->Snapshot(), "page0_" + Utf8(language) + ".png");
        if (language == u"EN") {
            // The customise panel as its button opens it, the pointer over the install button.
            w->SimulateClick(u"btn_free");
            PumpPendingMessages();
            w->SimulateHover(u"btn_install");
            PumpPendingMessages();
            ok &= Write(w->Snapshot(), "page0_EN_custom.png");
        }
        if (language == u"TW") {
            // The language list dropped down.
            w->SimulateClick(u"language_combo");
            PumpPendingMessages();
            w->SimulateMoveTo({200, 400});
            PumpPendingMessages();
            ok &= Write(w->Snapshot(), "page0_TW_combo.png");
        }
    }
    return ok;
}

// The English window after "Install Now", the bar at half the download.
std::unique_ptr<CMainDlg> ProgressWindow() {
    auto w = OpenMain(u"EN");
    if (!w) {
        return nullptr;
    }
    w->Find<Option>(u"opt_agree")->Selected(true);
    w->SimulateClick(u"btn_install");
    PumpPendingMessages();
    w->SetProgressFigures({1000, 500, 0, 0, false});
    w->RedrawProgress(false);
    PumpPendingMessages();
    return w;
}

bool ProgressPage() {
    auto w = ProgressWindow();
    return w && Write(w->Snapshot(), "page1.png");
}

struct BoxSpec {
    const char* file;
    const char16_t* language;  // the text table, or null for the layout's own texts
    bool international;
    std::u16string text;
    std::u16string title;
    std::u16string confirm;
    std::u16string cancel;
    std::u16string code;
    bool showCancel;
    int width;
    int height;
};

bool Box(const BoxSpec& s) {
    AppSettings::Instance()->international = s.international;
    if (s.language != nullptr) {
        LoadTable(s.language);
    }
    // The damaged-package box as the main window makes it, its buttons fitted to their texts.
    std::unique_ptr<CMainDlg> owner;
    CMsgBoxDlg* box = nullptr;
    if (std::string(s.file) == "damaged_EN") {
        owner = OpenMain(u"EN");
        box = owner ? owner->CreateInstallBox(InstallBox::PackageDamaged, s.code) : nullptr;
    } else {
        box = CMsgBoxDlg::CreateMessageBox(nullptr, s.text, s.title, s.confirm, s.cancel, s.code, s.width,
                                           s.height);
        if (box != nullptr) {
            box->FindControl(u"hlt_btn_0")->SetVisible(s.showCancel);
        }
    }
    if (box == nullptr) {
        return false;
    }
    if (s.showCancel) {
        box->SimulateHover(u"btn_ok");
    }
    PumpPendingMessages();
    Frame frame = box->Snapshot(true);
    box->Close(2);
    box->ShowModal();
    return Write(frame, std::string("box_") + s.file + ".png");
}

bool Boxes() {
    auto t = [](const char16_t* language, const char16_t* key) {
        LoadTable(language);
        return Text(key);
    };
    const BoxSpec boxes[] = {
        {"exit_CN", nullptr, false, u"是否退出安装？", u"退出安装", u"", u"", u"", true, 0, 0},
        {"exit_EN", u"EN", true, t(u"EN", u"TEXT_CANCEL_INSTALL_TIP"), u"", t(u"EN", u"TEXT_CONFIRM"),
         t(u"EN", u"TEXT_CANCEL"), u"", true, 400, 180},
        {"exit_TW", u"TW", true, t(u"TW", u"TEXT_CANCEL_INSTALL_TIP"), u"", t(u"TW", u"TEXT_CONFIRM"),
         t(u"TW", u"TEXT_CANCEL"), u"", true, 300, 180},
        {"agree_CN", nullptr, false, u"请先阅读并同意协议", u"提示信息", u"", u"", u"", false, 300, 180},
        {"agree_EN", u"EN", true, t(u"EN", u"TEXT_AGREE_TIP"), u"", t(u"EN", u"TEXT_CONFIRM"), u"", u"",
         false, 580, 180},
        {"error_CN", nullptr, false, u"连接超时，请检查网络是否正常", u"提示信息", u"重试", u"",
         u"code:28 type:5", false, 0, 0},
        {"error_EN", u"EN", true, t(u"EN", u"TEXT_LINK_ERR"), u"", t(u"EN", u"TEXT_RETRY"), u"",
         u"code:404 type:4", false, 540, 180},
        {"damaged_CN", nullptr, false, u"文件已损坏，请重新下载！", u"提示信息", u"重新下载", u"退出安装",
         u"", true, 0, 0},
        {"damaged_EN", u"EN", true, t(u"EN", u"TEXT_FILE_DAMAGE"), u"", t(u"EN", u"TEXT_REDOWNLOAD"),
         t(u"EN", u"TEXT_EXIT_DOWNLOAD"), u"", true, 0, 0},
        {"running", u"EN", true, t(u"EN", u"TEXT_ALREADY_RUNNING"), t(u"EN", u"TEXT_TIP_TITLE"),
         t(u"EN", u"TEXT_CONFIRM"), u"", u"", false, 0, 0},
    };
    bool ok = true;
    for (const auto& b : boxes) {
        ok &= Box(b);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fprintf(argc == 2 ? stdout : stderr,
                     "usage: vk_skinpreview <output folder>\n"
                     "Draws the installer's pages and message boxes from the built-in skin as PNG files.\n");
        return argc == 2 ? 0 : 2;
    }
    g_dir = argv[1];
    SetBackend(Backend::Offscreen);
    skin::RegisterSkinResource();
    if (!resources::LoadArchiveFromResource(skin::kResourceType, skin::kResourceId)) {
        std::fprintf(stderr, "vk_skinpreview: the built-in skin archive cannot be read\n");
        return 1;
    }
    bool ok = Pages() && ProgressPage() && Boxes();
    PumpPendingMessages();
    return ok ? 0 : 1;
}
