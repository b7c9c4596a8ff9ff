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
// over_*.png     a box over the dimmed main window, as the user sees it

#include <cairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "LanguageTexts.h"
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

// The main window's layout in a window of its own.
class MainPreview : public WindowImplBase {
public:
    std::u16string GetWindowClassName() const override { return u"InstallPackages"; }

protected:
    std::u16string GetSkinFile() override { return u"InstallPackages.xml"; }
};

bool LoadTable(const std::u16string& language) {
    TextTable().clear();
    std::string bytes;
    return resources::ReadFile(u"vk_string_" + language + u".json", bytes) &&
           ParseJsonBytes(bytes, TextTable());
}

// The texts and places an international build gives the options page.
void Localise(MainPreview& w, const std::u16string& language) {
    struct Row {
        const char16_t* control;
        bool tooltip;
        const char16_t* key;
    };
    const Row rows[] = {
        {u"btn_min", true, u"TEXT_MIN"},
        {u"btn_close", true, u"TEXT_CLOSE"},
        {u"language_label", false, u"TEXT_CLIENT_LANGUAGE"},
        {u"btn_select", false, u"TEXT_CHANGE_DIRECTORY"},
        {u"opt_auto", false, u"TEXT_AUTO_STARTUP"},
        {u"opt_agree", false, u"TEXT_OPT_AGREE"},
        {u"btn_agreement", false, u"TEXT_SERVICE_TERM"},
        {u"lb_and", false, u"TEXT_AND"},
        {u"btn_agreement1", false, u"TEXT_PRIVACY_POLICY"},
        {u"btn_free", false, u"TEXT_CUSTOMIZE"},
        {u"btn_install", false, u"TEXT_INSTALL"},
    };
    for (const Row& row : rows) {
        if (Control* c = w.FindControl(row.control)) {
            if (row.tooltip) {
                c->SetAttribute(u"tooltip", Text(row.key));
            } else {
                c->SetText(Text(row.key));
            }
        }
    }
    auto* combo = w.Find<Combo>(u"language_combo");
    if (language == u"EN") {
        w.FindControl(u"about_protocol_default")->SetFixedHeight(35);
        w.FindControl(u"opt_agree")->SetFixedWidth(160);
        Control* terms = w.FindControl(u"btn_agreement");
        terms->SetFixedWidth(120);
        terms->SetFixedHeight(16);
        terms->SetAttribute(u"pos", u"185,2,0,0");
        w.FindControl(u"lb_and")->SetFixedWidth(30);
        w.FindControl(u"lb_and")->SetAttribute(u"pos", u"305,2,0,0");
        w.FindControl(u"btn_agreement1")->SetFixedWidth(100);
        w.FindControl(u"btn_agreement1")->SetAttribute(u"pos", u"45,20,0,0");
        w.FindControl(u"btn_free")->SetFixedWidth(135);
        w.FindControl(u"btn_free")->SetAttribute(u"pos", u"375,2,0,0");
        w.FindControl(u"opt_auto")->SetFixedWidth(150);
        combo->SelectItem(1, false);
    } else {
        combo->SelectItem(0, false);
    }
}

void Banner(MainPreview& w, const std::u16string& language) {
    std::u16string image = u"file='bg1_" + language + u".png' dest='0,0,540,315'";
    w.FindControl(u"vlt_install")->SetBkImage(image);
    w.FindControl(u"vlt_ad")->SetBkImage(image);
}

bool Pages() {
    bool ok = true;
    for (const std::u16string language : {u"CN", u"EN", u"TW"}) {
        MainPreview w;
        if (w.Create(nullptr, u"StoneAndSkyfall", platform::WS_POPUP, 0) == nullptr) {
            return false;
        }
        w.ShowWindow(true);
        Banner(w, language);
        dynamic_cast<Option*>(w.FindControl(u"opt_agree"))->Selected(false);
        if (language != u"CN") {
            LoadTable(language);
            Localise(w, language);
        }
        PumpPendingMessages();
        ok &= Write(w.Snapshot(), "page0_" + Utf8(language) + ".png");
        if (language == u"EN") {
            // The customise panel open, and the pointer over the install button.
            w.FindControl(u"about_free")->SetVisible(true);
            w.SetWindowPos(0, 0, 540, 462 + 75, SWP_NOMOVE);
            w.FindControl(u"edit_input")->SetText(u"C:\\Program Files\\Solvane");
            w.FindControl(u"lb_tip")->SetAttribute(u"pos", u"25,40,0,0");
            w.FindControl(u"lb_tip")->SetFixedWidth(5100);
            w.FindControl(u"opt_auto")->SetAttribute(u"pos", u"26,65,0,0");
            w.FindControl(u"about_free")->SetFixedHeight(90);
            w.SetWindowPos(0, 0, 540, 462 + 90, SWP_NOMOVE);
            w.FindControl(u"lb_tip")->SetText(FormatW(Text(u"TEXT_DISK_SPACE"), FormatSize(419430400, false),
                                                      FormatSize(56168044134LL, false)));
            w.FindControl(u"btn_free")->SetBkImage(u"file='icon_up.png' dest='0,0,15,15'");
            w.SimulateHover(u"btn_install");
            PumpPendingMessages();
            ok &= Write(w.Snapshot(), "page0_EN_custom.png");
        }
        if (language == u"TW") {
            // The language list dropped down.
            w.SimulateClick(u"language_combo");
            PumpPendingMessages();
            w.SimulateMoveTo({200, 400});
            PumpPendingMessages();
            ok &= Write(w.Snapshot(), "page0_TW_combo.png");
        }
    }
    return ok;
}

bool ProgressPage() {
    MainPreview w;
    if (w.Create(nullptr, u"StoneAndSkyfall", platform::WS_POPUP, 0) == nullptr) {
        return false;
    }
    w.ShowWindow(true);
    Banner(w, u"EN");
    // The window after the install start, and the bar at half the download.
    w.SetWindowPos(0, 0, 540, 462 - 66, SWP_NOMOVE);
    w.Find<TabLayout>(u"tb_main")->SelectItem(1);
    const int v = 243;
    w.FindControl(u"pro_InstallProgress")
        ->SetBkImage(u" file='progress_fore.png' source='0,10,470,16'  dest='0,0,243,12' ");
    w.Find<Progress>(u"pro_InstallProgress")->SetValue(v);
    Control* bubble = w.FindControl(u"lb_tip1");
    bubble->SetVisible(true);
    bubble->Move({v - 20, 396 - 36, v + 20, 396 - 12});
    bubble->SetText(u"50%");
    PumpPendingMessages();
    return Write(w.Snapshot(), "page1.png");
}

// A dimmed copy of the main window with the box's picture over its centre.
bool Over(const Frame& box, const std::string& name) {
    MainPreview w;
    if (w.Create(nullptr, u"StoneAndSkyfall", platform::WS_POPUP, 0) == nullptr) {
        return false;
    }
    Banner(w, u"EN");
    LoadTable(u"EN");
    Localise(w, u"EN");
    Frame main = w.Snapshot();
    int width = std::max(main.Width(), box.Width() + 40);
    Frame out(width, main.Height());
    cairo_t* cr = cairo_create(out.Surface());
    cairo_set_source_surface(cr, main.Surface(), (width - main.Width()) / 2, 0);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_paint(cr);
    cairo_set_source_surface(cr, box.Surface(), (width - box.Width()) / 2,
                             (main.Height() - box.Height()) / 2);
    cairo_paint(cr);
    cairo_destroy(cr);
    return Write(out, name);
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
    CMsgBoxDlg* box = CMsgBoxDlg::CreateMessageBox(nullptr, s.text, s.title, s.confirm, s.cancel, s.code,
                                                   s.width, s.height);
    if (box == nullptr) {
        return false;
    }
    box->FindControl(u"hlt_btn_0")->SetVisible(s.showCancel);
    if (s.showCancel) {
        box->SimulateHover(u"btn_ok");
    }
    PumpPendingMessages();
    Frame frame = box->Snapshot(true);
    box->Close(2);
    box->ShowModal();
    bool ok = Write(frame, std::string("box_") + s.file + ".png");
    if (std::string(s.file) == "exit_EN" || std::string(s.file) == "error_EN") {
        ok &= Over(frame, std::string("over_") + s.file + ".png");
    }
    return ok;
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
        {"running", nullptr, true, u"您已经运行了一个Solvane安装程序。", u"提示信息", u"", u"", u"", false, 0,
         0},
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
