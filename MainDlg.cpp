/*
 * Runs the installer's main window from start-up to close: it fits the controls to the language,
 * picks the folder, shows the progress and hands the work to a CInstallFlow. InitWindow caches the
 * control pointers and lays the rows out, StartupDecision chooses between the options page and a
 * run without it, and OnInstallClicked leads to StartUpdater. The flow talks back through
 * InstallWindow, whose figures end in RedrawProgress, while its timers and messages pass through
 * HandleMessage. The protocol list comes by a separate path: the reply is stored, a message is
 * posted, and the handler swaps the terms row. A close must go through EndInstallFlow, so that the
 * flow is stopped before the window goes.
 */
#include "MainDlg.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "LanguageTexts.h"
#include "MsgBoxDlg.h"
#include "Updater/Installation.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "platform/Profile.h"
#include "platform/System.h"
#include "toolkit/FolderPicker.h"

using namespace toolkit;

namespace {

constexpr const char16_t* kSource = u"MainDlg";
// A light red: pure red reads at under 4.5:1 on the dark page.
constexpr Color kRed = kProblemColor;
constexpr Color kGrey = 0xffabaeb4;
constexpr Color kClauseColor = 0xff00aaff;
// The value of WM_CONTEXTMENU. MessageFilter swallows it, so that a right click brings up no menu.
constexpr UINT kWmContextMenu = 0x007B;

// User-interface thread only: the windows a late protocol-list reply may still reach, by id.
std::map<uintptr_t, CMainDlg*> g_liveWindows;
// Starts at 1 and only goes up, so 0 stays free to mean "not registered" in IdOf and the id of a
// destroyed window is not given to a later one.
uintptr_t g_nextWindowId = 1;

std::u16string g_browserProgram = u"xdg-open";

// A linear search from window to id, the reverse of how the map is keyed. It gives 0 for a window
// that is not in the map.
uintptr_t IdOf(const CMainDlg* window) {
    for (const auto& [id, live] : g_liveWindows) {
        if (live == window) {
            return id;
        }
    }
    return 0;
}

// The user data is an id from g_liveWindows, not a pointer. A reply that comes after the window
// was destroyed therefore finds no entry, where a stored pointer would dangle. The map has no
// lock, which is why this must run on the user-interface thread.
void ProtocolListReply(void* userData, const std::string& body, int32_t type, int32_t code) {
    auto found = g_liveWindows.find(reinterpret_cast<uintptr_t>(userData));
    if (found == g_liveWindows.end()) {
        return;  // the window is gone: a stale reply
    }
    found->second->OnProtocolListReply(body, type, code);
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// A web address with nothing in it that a program could read as something else.
bool IsWebAddress(std::u16string_view url) {
    const bool scheme = StartsWithNoCase(url, u"http://") || StartsWithNoCase(url, u"https://");
    if (!scheme || url.size() <= 8) {
        return false;
    }
    // Spaces, control characters and DEL are refused because the address goes on to a command
    // line. Characters above 0x7f pass.
    for (char16_t c : url) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- The install flow's window

// What the install flow asks of the window. Timers, posts and the close may
// come from the installation worker; the message model hands them over.
class CMainDlg::InstallWindow : public IInstallWindow {
public:
    explicit InstallWindow(CMainDlg& window) : m_window(window) {}
    // The callback is null, so the timer arrives as WM_TIMER. HandleMessage knows the flow's ids
    // by IsInstallFlowTimer and passes them to the flow's OnTimer.
    void SetTimer(UINT id, UINT elapseMs) override {
        platform::SetTimer(m_window.GetHWND(), id, elapseMs, nullptr);
    }
    void KillTimer(UINT id) override { platform::KillTimer(m_window.GetHWND(), id); }
    bool Post(UINT message, WPARAM wParam, LPARAM lParam) override {
        return platform::PostMessage(m_window.GetHWND(), message, wParam, lParam);
    }
    // Posted, not done on the spot: WM_CLOSE ends in EndInstallFlow, which destroys the flow, and
    // the flow may be the caller here. The result travels as wParam.
    void Close(platform::UINT_PTR result) override {
        platform::PostMessage(m_window.GetHWND(), platform::WM_CLOSE, result, 0);
    }
    void RedrawProgress(ProgressFigures figures) override { m_window.ShowFlowFigures(figures); }
    void SetInstallingLabel(bool installing) override { m_window.SetInstallingLabel(installing); }
    int RunBox(InstallBox box, const std::u16string& codeText) override {
        return m_window.RunInstallBox(box, codeText);
    }
    // Ends the modal loop that RunInstallBox is waiting in, and the result becomes that call's
    // return value. With no box up it does nothing.
    void CloseBox(int result) override {
        if (m_window.m_installBox != nullptr) {
            m_window.m_installBox->Close(static_cast<UINT>(result));
        }
    }
    void Show() override { m_window.ShowWindow(true); }

private:
    CMainDlg& m_window;  // owns this object
};

// The texts and size of an install box; an empty text keeps the layout's.
struct InstallBoxLook {
    std::u16string text;
    std::u16string title;
    std::u16string confirm;
    std::u16string cancel;
    bool showCancel = false;
    int width = 0;
    int height = 0;
};

// Picks texts, buttons and size for a box. An international build takes its texts from the
// language table and leaves the title empty; a domestic one has them here. The two connection
// kinds have a retry button alone, the others also offer to leave. Just the English connection box
// asks for a size of its own, 540 by 180.
static InstallBoxLook LookOf(InstallBox box, bool international, const std::u16string& language) {
    const bool english = language == u"EN";
    switch (box) {
        case InstallBox::ConnectionError:
        case InstallBox::DescriptionError:
            if (international) {
                return {Text(u"TEXT_LINK_ERR"), u"", Text(u"TEXT_RETRY"), u"", false, english ? 540 : 0,
                        english ? 180 : 0};
            }
            return {kConnectionErrorText, u"提示信息", u"重试", u"", false, 0, 0};
        case InstallBox::PackageDamaged:
            if (international) {
                return {Text(u"TEXT_FILE_DAMAGE"),
                        u"",
                        Text(u"TEXT_REDOWNLOAD"),
                        Text(u"TEXT_EXIT_DOWNLOAD"),
                        true,
                        0,
                        0};
            }
            return {u"文件已损坏，请重新下载！", u"提示信息", u"重新下载", u"退出安装", true, 0, 0};
        case InstallBox::InstallFailed:
            if (international) {
                return {Text(u"TEXT_INSTALL_ERR"),
                        u"",
                        Text(u"TEXT_RETRY"),
                        Text(u"TEXT_EXIT_DOWNLOAD"),
                        true,
                        0,
                        0};
            }
            return {u"安装过程出错", u"提示信息", u"重试", u"退出安装", true, 0, 0};
        case InstallBox::NotEnoughSpace: {
            // Same buttons and title as a failed installation; the message text is the one thing
            // that differs. A change to the InstallFailed look therefore shows up here too.
            InstallBoxLook look = LookOf(InstallBox::InstallFailed, international, language);
            look.text = international ? Text(u"TEXT_DISK_FULL") : std::u16string(kNotEnoughSpaceText);
            return look;
        }
    }
    return {};
}

CMsgBoxDlg* CMainDlg::CreateInstallBox(InstallBox box, const std::u16string& codeText) {
    const InstallBoxLook look = LookOf(box, m_international, m_language);
    CMsgBoxDlg* dialog = CMsgBoxDlg::CreateMessageBox(GetHWND(), look.text, look.title, look.confirm,
                                                      look.cancel, codeText, look.width, look.height);
    if (dialog == nullptr) {
        return nullptr;
    }
    // The layout has both buttons, so the second is shown or hidden to suit the kind of box before
    // the buttons are fitted to their texts.
    if (Control* cancel = dialog->FindControl(u"hlt_btn_0")) {
        cancel->SetVisible(look.showCancel);
    }
    dialog->FitButtonsToTexts();
    return dialog;
}

// Blocks in the box's modal loop and returns its result, or 0 when the box could not be made.
// m_installBox is set for just that long: CloseBox and the WM_CLOSE handler use it to end the
// wait, and it must be null again afterwards so that they do not reach for a finished box.
int CMainDlg::RunInstallBox(InstallBox box, const std::u16string& codeText) {
    m_installBox = CreateInstallBox(box, codeText);
    if (m_installBox == nullptr) {
        return 0;
    }
    const UINT result = m_installBox->ShowModal();
    m_installBox = nullptr;
    return static_cast<int>(result);
}

void CMainDlg::SetInstallingLabel(bool installing) {
    if (m_bubble == nullptr) {
        return;
    }
    if (installing) {
        m_bubble->SetFont(4);
        m_bubble->SetText(m_international ? Text(u"TEXT_INSTALLING") : u"安装中");
    } else {
        // Leaving the installing state puts back the percent font but not a text; the old words
        // stay until PlaceBubble next writes a percentage.
        m_bubble->SetFont(3);
        m_bubble->Invalidate();
    }
}

// ---- The progress display

int ProgressBarValue(int width, const ProgressFigures& figures, float* downloadFraction) {
    // Without a known total there is nothing to divide by: the bar stands at 0 and the fraction,
    // if asked for, is 0 as well.
    if (figures.total <= 0) {
        if (downloadFraction != nullptr) {
            *downloadFraction = 0.0f;
        }
        return 0;
    }
    const float d =
        static_cast<float>(static_cast<double>(figures.completed) / static_cast<double>(figures.total));
    // The share of the bar that follows the download: nine tenths installation ticks, one tenth
    // verification. Starting each product with a floating-point factor keeps the divisions from
    // being cut to whole numbers.
    const float h = static_cast<float>(0.9 * figures.installTicks / kInstallTicksEnd +
                                       0.1 * figures.verifyPercent / 100.0);
    if (downloadFraction != nullptr) {
        *downloadFraction = d;
    }
    // The download fills 90% of the bar, h the other 10%. At width 540 with the download and
    // verification complete but no install ticks, h is 0.1 and the value is 540 * (0.9 + 0.01) =
    // 491.4, cut to 491. With all ticks in, h is 1 and the bar is full.
    return static_cast<int>(width * (0.9 * d + 0.1 * h));
}

// The value is the width of the destination rectangle, so the picture is drawn from the left edge
// up to the bar's current end.
std::u16string ProgressBarImage(int value) {
    return FormatW(u" file='progress_fore.png' source='0,10,470,16'  dest='0,0,%d,12' ", value);
}

// ---- The protocol list

std::optional<std::vector<ProtocolClause>> ParseProtocolClauses(const std::u16string& messageJson) {
    // All or nothing: any part that is absent or of the wrong type gives nullopt, and the caller
    // then goes back to the static terms row. A partly read list is not returned.
    ProtoValue list;
    if (!ParseJsonText(messageJson, list) || list.type() != ProtoValue::Array) {
        return std::nullopt;
    }
    const ProtoValue* terms = nullptr;
    // Stops at the first element with the wanted id, so a later duplicate is ignored. The pointer
    // leads into list and is good only as long as list lives unchanged.
    for (size_t i = 0; i < list.size() && terms == nullptr; ++i) {
        const ProtoValue& element = list[static_cast<int>(i)];
        const ProtoValue& id = element.get(u"protocolId");
        if (id.type() == ProtoValue::Integer && id.integer() == kTermsProtocolId) {
            terms = &element;
        }
    }
    if (terms == nullptr) {
        return std::nullopt;
    }
    const ProtoValue& clauseList = terms->get(u"clauseList");
    // An empty clause list counts as a failure: a row with an accepting option but no links would
    // ask the user to agree to nothing visible.
    if (clauseList.type() != ProtoValue::Array || clauseList.size() == 0) {
        return std::nullopt;
    }
    std::vector<ProtocolClause> clauses;
    for (size_t i = 0; i < clauseList.size(); ++i) {
        const ProtoValue& clause = clauseList[static_cast<int>(i)];
        const ProtoValue& name = clause.get(u"name");
        const ProtoValue& link = clause.get(u"link");
        if (name.type() != ProtoValue::String || link.type() != ProtoValue::String) {
            return std::nullopt;
        }
        clauses.push_back({name.string(), link.string()});
    }
    return clauses;
}

// ---- Web pages

bool OpenWebPage(const std::u16string& url) {
    // The address can come from the protocol list's reply, so it is checked before it reaches the
    // command line. True means that the browser program was started, not that the page was shown.
    if (!IsWebAddress(url)) {
        LogEvent(LOG_WARN, __LINE__, kSource, u"not a web page, not opened: %s", url);
        return false;
    }
    // No shell, and the child is reaped by itself: the window never waits.
    const uint32_t error =
        RunProgram(u"", u"\"" + g_browserProgram + u"\" " + platform::QuoteArgument(url), nullptr);
    if (error != 0) {
        LogEvent(LOG_WARN, __LINE__, kSource, u"browser %s did not start: %u", g_browserProgram, error);
        return false;
    }
    return true;
}

void SetWebBrowserProgramForTesting(const std::u16string& program) {
    g_browserProgram = program;
}

// ---- Installation directories

namespace {
// Passes on the three flags that bear on the choice of a directory; the game and channel ids are
// left out.
BuildKind KindOf(const BuildFlags& flags) {
    return BuildKind{flags.testEdition, flags.publicTestEdition, flags.international};
}
}  // namespace

std::u16string ChooseInstallDir(const std::u16string& current, const BuildFlags& flags) {
    return ChooseInstallDir(current, KindOf(flags));
}

std::u16string QuickDefaultDir(const BuildFlags& flags) {
    return QuickDefaultDir(KindOf(flags));
}

std::u16string PermanentConfigPath() {
    return GetSpecialFolder(platform::SpecialFolder::PersonalDocuments) +
           u"\\SolvaneIntl\\config_usr\\permanent_config.ini";
}

// ---- The window

CMainDlg::CMainDlg(const BuildFlags& flags) : m_flags(flags), m_international(flags.international) {
    // Registered from construction on, so FetchProtocolList finds an id for this window whenever
    // it asks.
    g_liveWindows[g_nextWindowId++] = this;
}

CMainDlg::~CMainDlg() {
    // Unregistered before the command is stopped: a reply that still comes in while Stop runs
    // finds no window and is dropped, instead of reaching a half-destroyed object.
    g_liveWindows.erase(IdOf(this));
    if (m_protocolCommand) {
        m_protocolCommand->Stop();
    }
}

// The order matters. Controls are looked up first because the later steps use the cached pointers.
// Texts are set before FitControlsToTexts measures them. The English row is tightened after that,
// since fitting can widen and move its controls, and the protocol list's option is aligned last,
// against the static option's final place.
void CMainDlg::InitWindow() {
    // The language is chosen after the window object is made, before its creation.
    m_language = AppSettings::Instance()->language;
    // There is no system menu here; its Close item is what a system close command does.
    m_systemCloseEnabled = false;
    LookUpControls();
    if (m_bubble != nullptr) {
        m_bubble->SetVisible(false);
    }
    if (m_autoStart != nullptr) {
        m_autoStart->Selected(true);
    }
    // Both accepting options start unticked, whatever the layout says, so the user has to accept.
    for (Option* agree : {m_agree, m_agreeDynamic}) {
        if (agree != nullptr) {
            agree->Selected(false);
        }
    }
    if (m_international) {
        ApplyInternationalTexts();
        if (m_flags.gameId != 0) {
            SetPageBackgrounds();
        }
    }
    FitControlsToTexts();
    if (m_international && m_language == u"EN") {
        TightenEnglishTermsRow();
    }
    AlignDynamicAgreeOption();
    AddProgressLine();
}

// The English link names, without brackets, are shorter than the places the
// layout keeps for them: on the first line each follows the text before it
// after a space, and the second line's link starts under the option's text.
void CMainDlg::TightenEnglishTermsRow() {
    Control* terms = FindControl(u"btn_agreement");
    Control* joiner = FindControl(u"lb_and");
    Control* privacy = FindControl(u"btn_agreement1");
    // All four are needed, because each place is worked out from the one before it. If one is
    // absent the row is left as the layout has it.
    if (m_agree == nullptr || terms == nullptr || joiner == nullptr || privacy == nullptr) {
        return;
    }
    auto textWidth = [](const Control* control) {
        return control->MeasureText(control->GetText()).cx + control->GetTextPadding().left +
               control->GetTextPadding().right;
    };
    const int space = m_agree->MeasureText(u" ").cx;
    // Walks along the first line. With the option at 20, a text width of 150 and a space of 4, the
    // terms link starts at 174; a link 80 wide then puts the joiner at 174 + 80 + 4 = 258.
    int x = m_agree->GetFixedXY().x + textWidth(m_agree) + space;
    for (Control* control : {terms, joiner}) {
        control->SetFixedXY({x, control->GetFixedXY().y});
        control->SetFixedWidth(textWidth(control));
        x += control->GetFixedWidth() + space;
    }
    privacy->SetFixedXY({m_agree->GetFixedXY().x + m_agree->GetTextPadding().left, privacy->GetFixedXY().y});
    privacy->SetFixedWidth(textWidth(privacy));
}

// The protocol list's accepting option starts at the same left edge as the
// static row's, the language label and the path box: nothing jumps when it comes.
void CMainDlg::AlignDynamicAgreeOption() {
    if (m_agree == nullptr || m_agreeDynamic == nullptr || m_protocolRow == nullptr) {
        return;
    }
    // Adds up the room taken by the items before the option, leaving out floating ones, which take
    // no room in the flow. If they take 10 and the static option stands at 26, the left padding
    // becomes 16. When they already reach past that edge, the padding is held at 0.
    int x = 0;
    for (int i = 0; i < m_protocolRow->GetCount(); ++i) {
        const Control* item = m_protocolRow->GetItemAt(i);
        if (item == m_agreeDynamic) {
            break;
        }
        if (!item->IsFloat()) {
            x += item->GetPadding().left + item->GetFixedWidth() + item->GetPadding().right;
        }
    }
    Rect padding = m_agreeDynamic->GetPadding();
    padding.left = std::max(0, m_agree->GetFixedXY().x - x);
    m_agreeDynamic->SetPadding(padding);
}

// A row of its own between the page's picture and the bar, on a dark strip so
// that it reads on any picture; the bar and its bubble keep their places.
void CMainDlg::AddProgressLine() {
    constexpr int kHeight = 18;
    auto* page = Find<Container>(u"vlt_ad");
    // The new row goes in just before the page's last item, the bar, so at least the picture and
    // the bar must be there. Otherwise m_progressLine stays null and UpdateProgressLine does
    // nothing.
    if (page == nullptr || page->GetCount() < 2) {
        return;
    }
    auto row = std::make_unique<HorizontalLayout>();
    row->SetFixedHeight(kHeight);
    auto label = std::make_unique<Label>();
    label->SetName(u"lb_progress_line");
    label->SetFont(3);
    label->SetTextColor(0xffd0d4dc);
    label->SetBkColor(0xcc0b0e14);
    label->SetTextPadding({12, 0, 12, 0});
    label->SetTextStyle(kAlignLeft | kVAlignCenter | kSingleLine | kEndEllipsis);
    // Add takes ownership and hands back a plain pointer. The row owns the label and the page will
    // own the row, so m_progressLineLabel must not be deleted and is good only while they live.
    m_progressLineLabel = static_cast<Label*>(row->Add(std::move(label)));
    m_progressLineLabel->SetVisible(false);
    page->AddAt(std::move(row), page->GetCount() - 1);
    m_progressLine = std::make_unique<CProgressLine>(LineTexts());
}

ProgressLineTexts CMainDlg::LineTexts() const {
    if (!m_international) {
        return {u"下载中", u"校验中", u"安装中", u"%s / %s", u"约剩 %d 分钟", u"约剩 %d 秒"};
    }
    return {Text(u"TEXT_PHASE_DOWNLOADING"), Text(u"TEXT_PHASE_VERIFYING"), Text(u"TEXT_PHASE_INSTALLING"),
            Text(u"TEXT_PROGRESS_OF"),       Text(u"TEXT_TIME_LEFT_MIN"),   Text(u"TEXT_TIME_LEFT_SEC")};
}

void CMainDlg::UpdateProgressLine() {
    if (!m_progressLine || m_progressLineLabel == nullptr) {
        return;
    }
    // A clock set in m_clock takes the place of the system tick count, which lets the time-left
    // text be driven without waiting.
    const uint64_t now = m_clock ? m_clock() : platform::GetTickCount64();
    // The label is touched only when Update returns true, so a tick that brings nothing new costs
    // no repaint. An empty text hides the strip.
    if (m_progressLine->Update(m_progress, now)) {
        m_progressLineLabel->SetText(m_progressLine->Text());
        m_progressLineLabel->SetVisible(!m_progressLine->Text().empty());
    }
}

// No control cuts its text: each is at least as wide as its text, a control
// at the row's right end grows to the left, and a control that would then
// overlap the next one on its line pushes it along.
void CMainDlg::FitControlsToTexts() {
    static const char16_t* const kLine[] = {u"opt_agree", u"btn_agreement", u"lb_and", u"btn_agreement1"};
    static const char16_t* const kRightEnd[] = {u"btn_free", u"btn_free1"};
    static const char16_t* const kOthers[] = {u"opt_agree1", u"opt_auto", u"btn_select", u"language_label"};
    // Returns the control only if it really grew, and null both for an absent control and for one
    // that was wide enough. The right-end loop relies on that to know whether a move is due.
    auto widen = [this](const char16_t* name) -> Control* {
        Control* control = FindControl(name);
        if (control == nullptr) {
            return nullptr;
        }
        const Rect& pad = control->GetTextPadding();
        const int needed = control->MeasureText(control->GetText()).cx + pad.left + pad.right;
        if (needed > control->GetFixedWidth()) {
            control->SetFixedWidth(needed);
            return control;
        }
        return nullptr;
    };
    Control* previous = nullptr;
    for (const char16_t* name : kLine) {
        widen(name);
        Control* control = FindControl(name);
        if (control == nullptr) {
            continue;
        }
        const Point at = control->GetFixedXY();
        // Compares places only on the same line, so a link on the second line is not pushed by the
        // first. In the English layout the terms link stands at 185 and is 120 wide, so it ends at
        // 305, just where the joiner starts: no move. If its text needs 130, it ends at 315 and
        // the joiner goes there.
        if (previous != nullptr && previous->GetFixedXY().y == at.y &&
            at.x < previous->GetFixedXY().x + previous->GetFixedWidth()) {
            control->SetFixedXY({previous->GetFixedXY().x + previous->GetFixedWidth(), at.y});
        }
        previous = control;
    }
    for (const char16_t* name : kRightEnd) {
        Control* control = FindControl(name);
        // The right edge must be read before widen changes the width; afterwards the old edge
        // would be lost and the control would grow to the right.
        const int right = control != nullptr ? control->GetFixedXY().x + control->GetFixedWidth() : 0;
        if (widen(name) != nullptr) {
            control->SetFixedXY({right - control->GetFixedWidth(), control->GetFixedXY().y});
        }
    }
    for (const char16_t* name : kOthers) {
        widen(name);
    }
}

// A control that the layout does not have leaves a null pointer, which is why the users of these
// members test them first.
void CMainDlg::LookUpControls() {
    m_tabMain = Find<TabLayout>(u"tb_main");
    m_progressBar = Find<Progress>(u"pro_InstallProgress");
    m_bubble = Find<Label>(u"lb_tip1");
    m_languageCombo = Find<Combo>(u"language_combo");
    m_protocolDefault = FindControl(u"about_protocol_default");
    m_protocolRow = Find<HorizontalLayout>(u"about_protocol");
    m_customiseRow = FindControl(u"about_free");
    m_installRow = FindControl(u"hlayout_install");
    m_dirEdit = Find<Edit>(u"edit_input");
    m_diskSpaceLine = Find<Label>(u"lb_tip");
    m_autoStart = Find<Option>(u"opt_auto");
    m_agree = Find<Option>(u"opt_agree");
    m_agreeDynamic = Find<Option>(u"opt_agree1");
    m_customise = Find<Button>(u"btn_free");
    m_customiseDynamic = Find<Button>(u"btn_free1");
}

void CMainDlg::ApplyInternationalTexts() {
    if (Control* install = FindControl(u"btn_install")) {
        install->SetText(u"安    装");
    }
    struct Row {
        const char16_t* control;
        // True puts the text into the tooltip, for the two title-bar buttons, and false into the
        // control's own text.
        bool tooltip;
        const char16_t* key;
    };
    static const Row kRows[] = {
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
        {u"opt_agree1", false, u"TEXT_OPT_AGREE"},
        {u"btn_free1", false, u"TEXT_CUSTOMIZE"},
        {u"btn_install", false, u"TEXT_INSTALL"},
    };
    for (const Row& row : kRows) {
        if (Control* control = FindControl(row.control)) {
            if (row.tooltip) {
                control->SetAttribute(u"tooltip", Text(row.key));
            } else {
                control->SetText(Text(row.key));
            }
        }
    }
    if (m_language == u"EN") {
        ApplyEnglishGeometry();
    } else if (m_language == u"TW" && m_languageCombo != nullptr) {
        // The item order, 0 for TW and 1 for EN, must agree with kCodes in OnLanguageSelected and
        // with the selection made in ApplyEnglishGeometry. If they differ, the box shows one
        // language and stores another.
        m_languageCombo->SelectItem(0, false);
    }
}

void CMainDlg::ApplyEnglishGeometry() {
    struct Row {
        const char16_t* control;
        int width;
        // -1 keeps the layout's height and a null pos keeps its place; the width is set for every
        // row of the table.
        int height;
        const char16_t* pos;
    };
    static const Row kRows[] = {
        {u"opt_agree", 160, -1, nullptr},
        {u"btn_agreement", 120, 16, u"185,2,0,0"},
        {u"lb_and", 30, -1, u"305,2,0,0"},
        {u"btn_agreement1", 100, -1, u"45,20,0,0"},
        {u"btn_free", 135, -1, u"375,2,0,0"},
        {u"opt_auto", 150, -1, nullptr},
        // The protocol list's row has the same customise button; its option
        // fits its text, with its links right after it.
        {u"btn_free1", 135, -1, u"375,2,0,0"},
        // The terms row is 5 pixels taller and has a second line: the language
        // row goes up and the install button down, so that they keep the gaps
        // of the Chinese windows.
        {u"language_label", 84, -1, u"26,320,0,0"},
        {u"language_combo", 400, -1, u"110,320,0,0"},
        {u"btn_install", 175, -1, u"183,6,0,0"},
    };
    if (m_protocolDefault != nullptr) {
        m_protocolDefault->SetFixedHeight(35);
    }
    for (const Row& row : kRows) {
        Control* control = FindControl(row.control);
        if (control == nullptr) {
            continue;
        }
        control->SetFixedWidth(row.width);
        if (row.height >= 0) {
            control->SetFixedHeight(row.height);
        }
        if (row.pos != nullptr) {
            control->SetAttribute(u"pos", row.pos);
        }
    }
    if (m_languageCombo != nullptr) {
        m_languageCombo->SelectItem(1, false);
    }
}

void CMainDlg::SetPageBackgrounds() {
    // The language code is part of the file name: for EN the picture is bg1_EN.png. A new language
    // code needs a picture of that name.
    const std::u16string image = FormatW(u"file='bg1_%s.png' dest='0,0,540,315'", m_language);
    for (const char16_t* page : {u"vlt_install", u"vlt_ad"}) {
        if (Control* control = FindControl(page)) {
            control->SetBkImage(image);
        }
    }
}

void CMainDlg::StartupDecision() {
    AppSettings& settings = *AppSettings::Instance();
    // Must come before EnsureInstallFlow, which copies the game id into the flow's context once,
    // when the flow is first made.
    if (settings.gameIdOverride != 0) {
        m_flags.gameId = settings.gameIdOverride;
    }
    if (m_installStarter) {  // a test drives the install itself
        ShowOnOptionsPage();
        return;
    }
    CInstallFlow& flow = EnsureInstallFlow();
    const StartupOptions options{settings.gameIdOverride, settings.installPathOption, settings.forceInstall};
    const StartupAction action = flow.StartupDecision(options);
    // The flow may have settled on another directory while deciding, so the window takes it over
    // before it acts on the result.
    m_installDir = flow.Context().installDir;
    switch (action) {
        case StartupAction::SilentInstall:
            // Set here because this path leaves without showing the options page, whose install
            // button is the other place that fills it.
            m_controllerInstallDir = m_installDir;
            return;
        case StartupAction::SilentClosing:
        case StartupAction::VersionCheck:  // the flow shows the window or starts the launcher
            return;
        case StartupAction::ForceInstall:
            // Both options are ticked because it is not known yet which terms row will be visible:
            // the protocol list is asked for later, and AgreementAccepted looks at the visible row
            // alone.
            for (Option* agree : {m_agree, m_agreeDynamic}) {
                if (agree != nullptr) {
                    agree->Selected(true);
                }
            }
            for (Button* customise : {m_customiseDynamic, m_customise}) {
                if (customise != nullptr) {
                    Notification click{u"click", customise};
                    Notify(click);
                }
            }
            ShowOnOptionsPage();
            return;
        case StartupAction::ShowWindow:
            ShowOnOptionsPage();
            return;
    }
}

void CMainDlg::ShowOnOptionsPage() {
    // Asked for here and nowhere else in this class, so a start-up that does not come to the
    // options page makes no request. The answer comes later as WM_PROTOCOL_LIST and may change the
    // row under the user's eyes.
    FetchProtocolList();
    ShowWindow(true);
}

// ---- Notifications

void CMainDlg::Notify(Notification& msg) {
    // A notification without a sender gets an empty name and matches none of the buttons. The
    // reference keeps the temporary string alive to the end of the function.
    const std::u16string& name = msg.sender != nullptr ? msg.sender->GetName() : std::u16string();
    if (msg.type == u"timer" && msg.sender == m_progressBar && m_progressBar != nullptr) {
        RedrawProgress(true);
        return;
    }
    if (msg.type == u"click") {
        // Tested before any button is looked at, so a stray second click cannot reach the install
        // button, the links or the close button.
        if (IsClickThrough(msg)) {
            return;
        }
        if (name == u"btn_close") {
            OnCloseClicked();
            return;
        }
        if (name == u"btn_install") {
            OnInstallClicked();
            return;
        }
        if (name == u"btn_free" || name == u"btn_free1") {
            ToggleCustomisePanel();
            // The time and place of this click are what IsClickThrough compares the next ones
            // with.
            m_panelToggledAt = platform::GetTickCount64();
            m_panelTogglePoint = msg.pt;
            return;
        }
        if (name == u"btn_select") {
            OnBrowseClicked();
            return;
        }
        if (name == u"btn_agreement" || name == u"btn_agreement1" || name == u"btn_agreement2" ||
            name == u"btnProtocol") {
            OnTermsLink(msg.sender);
            return;
        }
    }
    if (msg.type == u"textchanged" && msg.sender == m_dirEdit && m_dirEdit != nullptr) {
        // Typing and SetText both end here, so m_installDir follows the path box whichever way it
        // changed.
        m_installDir = m_dirEdit->GetText();
        OnInstallDirChanged();
        return;
    }
    if (msg.type == u"itemselect" && msg.sender == m_languageCombo && m_languageCombo != nullptr) {
        OnLanguageSelected(m_languageCombo->GetCurSel());
        return;
    }
    WindowImplBase::Notify(msg);
}

// The rows below the customise button move when the panel opens or closes; the
// second click of a double click on the button must not press what moved under it.
bool CMainDlg::IsClickThrough(const Notification& msg) const {
    constexpr int kSlop = 4;
    // 0 means that the panel has not been toggled yet, and no click is held back then.
    if (m_panelToggledAt == 0 || platform::GetTickCount64() - m_panelToggledAt >= kDoubleClickMs) {
        return false;
    }
    const bool toggle = msg.sender == m_customise || msg.sender == m_customiseDynamic;
    // The distance is inclusive. After a toggle at (400, 10), a quick click at (403, 12) on
    // another control is dropped, while one at (405, 10) is 5 pixels off and counts. The customise
    // buttons themselves are let through, so a quick second click there still toggles.
    return !toggle && std::abs(msg.pt.x - m_panelTogglePoint.x) <= kSlop &&
           std::abs(msg.pt.y - m_panelTogglePoint.y) <= kSlop;
}

void CMainDlg::OnCloseClicked() {
    // A close request can come in again while the box is up, since its modal loop goes on serving
    // messages; one box is enough.
    if (m_exitBox != nullptr) {
        return;
    }
    const bool english = m_language == u"EN";
    if (m_international) {
        // The buttons name what they do: leave the installation, or go on with it.
        auto text = [](const char16_t* key, const char16_t* fallback) {
            const std::u16string own = Text(key);
            return own.empty() ? Text(fallback) : own;
        };
        m_exitBox = CMsgBoxDlg::CreateMessageBox(
            GetHWND(), Text(u"TEXT_CANCEL_INSTALL_TIP"), u"", text(u"TEXT_EXIT_CONFIRM", u"TEXT_CONFIRM"),
            text(u"TEXT_EXIT_CONTINUE", u"TEXT_CANCEL"), u"", english ? 400 : 300, 180);
    } else {
        m_exitBox =
            CMsgBoxDlg::CreateMessageBox(GetHWND(), u"是否退出安装？", u"退出安装", u"", u"", u"", 0, 0);
    }
    if (m_exitBox == nullptr) {
        return;
    }
    if (Control* cancel = m_exitBox->FindControl(u"hlt_btn_0")) {
        cancel->SetVisible(true);  // both buttons
    }
    m_exitBox->FitButtonsToTexts();
    const UINT result = m_exitBox->ShowModal();
    m_exitBox = nullptr;
    // Any other result leaves the installation running. The WM_CLOSE handler ends this box with 1,
    // the value of IDOK, so that way also arrives at the Close below.
    if (result == IDOK) {
        Close(1);
    }
}

bool CMainDlg::AgreementAccepted() const {
    // Only the option in the row on screen counts. A tick made in the static row is not carried
    // over when the protocol list's row takes its place, and an absent option counts as not
    // accepted.
    const bool dynamic = m_protocolRow != nullptr && m_protocolRow->IsVisible();
    const Option* accepting = dynamic ? m_agreeDynamic : m_agree;
    return accepting != nullptr && accepting->IsSelected();
}

void CMainDlg::ShowAgreementTip() {
    if (m_international) {
        CMsgBoxDlg::ShowMessageBox(GetHWND(), Text(u"TEXT_AGREE_TIP"), u"", Text(u"TEXT_CONFIRM"), u"", u"",
                                   false, m_language == u"EN" ? 580 : 300, 180);
    } else {
        CMsgBoxDlg::ShowMessageBox(GetHWND(), u"请先阅读并同意协议", u"提示信息", u"", u"", u"", false, 300,
                                   180);
    }
}

void CMainDlg::OnInstallClicked() {
    if (!AgreementAccepted()) {
        ShowAgreementTip();
        return;
    }
    const std::u16string typed = m_installDir;
    m_installDir = ChooseInstallDir(m_installDir, m_flags);
    // The click goes no further in two cases: no usable directory was found, or the panel is open
    // and the choice differs from what stands in the box. The user sees the corrected folder and
    // clicks again. With the panel closed a changed but valid folder is simply used.
    if (m_installDir.empty() || (IsCustomisePanelOpen() && m_installDir != typed)) {
        // The user sees the folder that will be used before anything is installed there.
        ShowInstallDir(m_installDir.empty() ? QuickDefaultDir(m_flags) : m_installDir);
        if (!IsCustomisePanelOpen()) {
            ToggleCustomisePanel();
        }
        return;
    }
    // A directory settled earlier is kept; this fills the member only while it is still empty.
    if (m_controllerInstallDir.empty()) {
        m_controllerInstallDir = m_installDir;
    }
    // Must run while the options page is still as the user left it, because the amount taken off
    // depends on which rows are visible.
    ShrinkForProgressPage();
    if (m_tabMain != nullptr) {
        m_tabMain->SelectItem(1);
    }
    if (m_autoStart != nullptr && m_autoStart->IsSelected()) {
        const LauncherNames names = LauncherNamesFor(m_international);
        WriteAutoStart(names.autoStartName, m_controllerInstallDir + u"\\" + names.exe);
    }
    StartUpdater();
}

// A snapshot of the flags and settings at the moment of the call. EnsureInstallFlow takes it once,
// so what the user chooses later does not reach the flow this way but through the AttemptSettings
// in StartUpdater.
InstallContext CMainDlg::MakeInstallContext() const {
    const AppSettings& settings = *AppSettings::Instance();
    InstallContext context;
    context.installDir = m_controllerInstallDir;
    context.gameId = m_flags.gameId;
    context.channelId = m_flags.channelId;
    context.testEdition = m_flags.testEdition;
    context.publicTest = m_flags.publicTestEdition;
    context.international = m_international;
    context.hidden = settings.hidden;
    context.launchAfterInstall = settings.launchAfterInstall;
    context.autoStartOption = AutoStartOption();
    context.logEnabled = settings.logEnabled;
    return context;
}

void CMainDlg::StartUpdater() {
    m_lastBarValue = 0;
    if (m_progressBar != nullptr) {
        // The bar's timer comes back as a "timer" notification from the progress bar, and Notify
        // turns it into a redraw. That keeps the time-left text moving between the flow's reports.
        m_progressBar->SetTimer(kBarTimerId, kBarTimerMs);
    }
    // A starter set in m_installStarter takes the place of the real flow, and the rest of the page
    // behaves the same.
    if (m_installStarter) {
        m_installStarter();
        return;
    }
    CInstallFlow& flow = EnsureInstallFlow();
    flow.StartUpdater(AttemptSettings{m_controllerInstallDir, m_flags.gameId, AutoStartOption()});
}

// Three answers: -1 when the layout has no such option, else 1 for ticked and 0 for not ticked.
int CMainDlg::AutoStartOption() const {
    if (m_autoStart == nullptr) {
        return -1;
    }
    return m_autoStart->IsSelected() ? 1 : 0;
}

CInstallFlow& CMainDlg::EnsureInstallFlow() {
    if (!m_flow) {
        // Made before the flow, which is given a reference to it, and so it has to outlive the
        // flow. EndInstallFlow resets the flow alone.
        m_installWindow = std::make_unique<InstallWindow>(*this);
        m_flow = std::make_unique<CInstallFlow>(*m_installWindow, MakeInstallContext());
    }
    return *m_flow;
}

// Takes off what the progress page does not show: a fixed amount when there is a game id, then the
// customise and install rows if visible. An international window 552 high with a 90-pixel panel
// open comes to 552 - 66 - 90 = 396 before the install row is taken off.
void CMainDlg::ShrinkForProgressPage() {
    const Rect rc = GetWindowRect();
    int height = rc.Height();
    if (m_flags.gameId != 0) {
        height -= m_international ? 66 : 23;
    }
    for (Control* row : {m_customiseRow, m_installRow}) {
        if (row != nullptr && row->IsVisible()) {
            height -= row->GetFixedHeight();
        }
    }
    SetWindowPos(rc.left, rc.top, rc.Width(), height, SWP_NOZORDER | SWP_FRAMECHANGED);
    ShowWindow(SW_SHOW);
}

bool CMainDlg::IsCustomisePanelOpen() const {
    return m_customiseRow != nullptr && m_customiseRow->IsVisible();
}

// Uses the same test of the visible row as AgreementAccepted, so the arrow is changed on the
// button the user sees.
Button* CMainDlg::ActiveCustomiseButton() const {
    const bool dynamic = m_protocolRow != nullptr && m_protocolRow->IsVisible();
    return dynamic ? m_customiseDynamic : m_customise;
}

// The layout's maximum height (502) bounds a user's resizing, not these steps:
// held to it, an open panel (537, or 552 with the English rows) would push the
// install button out of the window.
void CMainDlg::ResizeHeightBy(int delta) {
    const Rect rc = GetWindowRect();
    SetWindowPos(rc.left, rc.top, rc.Width(), rc.Height() + delta, SWP_NOZORDER | SWP_NOMOVE);
}

// An open panel's row that changes its height takes the window along, so the
// rows below never cover the ones above.
void CMainDlg::SetCustomiseRowHeight(int height) {
    if (m_customiseRow == nullptr) {
        return;
    }
    const int change = height - m_customiseRow->GetFixedHeight();
    m_customiseRow->SetFixedHeight(height);
    // With the panel open, a row going from 70 to 90 makes the window 20 taller. With it closed
    // only the row changes, and ToggleCustomisePanel adds the whole height when it opens.
    if (change != 0 && IsCustomisePanelOpen()) {
        ResizeHeightBy(change);
    }
}

void CMainDlg::ToggleCustomisePanel() {
    if (m_customiseRow == nullptr) {
        return;
    }
    Button* active = ActiveCustomiseButton();
    if (IsCustomisePanelOpen()) {
        // Takes off the row's present height, which can differ from the height at opening if the
        // English geometry has changed it; SetCustomiseRowHeight has kept the window in step in
        // between.
        ResizeHeightBy(-m_customiseRow->GetFixedHeight());
        m_customiseRow->SetVisible(false);
        if (active != nullptr) {
            active->SetBkImage(u"file='icon_down.png' dest='0,0,15,15'");
        }
        return;
    }
    std::u16string dir = ChooseInstallDir(m_installDir, m_flags);
    if (dir.empty()) {
        dir = QuickDefaultDir(m_flags);
    }
    m_installDir = dir;
    // The row is still hidden here, so a new row height set by the disk-space line does not resize
    // the window by itself. Showing the row first would count that change twice.
    ShowInstallDir(dir);
    // The height after the disk-space line may have changed the row (English texts).
    ResizeHeightBy(m_customiseRow->GetFixedHeight());
    m_customiseRow->SetVisible(true);
    if (active != nullptr) {
        active->SetBkImage(u"file='icon_up.png' dest='0,0,15,15'");
    }
}

FolderPickerTexts CMainDlg::PickerTexts() const {
    if (!m_international) {
        return {};  // the layout's own
    }
    return {Text(u"TEXT_PICKER_TITLE"), Text(u"TEXT_PICKER_UP"),   Text(u"TEXT_PICKER_PREV"),
            Text(u"TEXT_PICKER_NEXT"),  Text(u"TEXT_PICKER_PAGE"), Text(u"TEXT_PICKER_HINT"),
            Text(u"TEXT_CONFIRM"),      Text(u"TEXT_CANCEL")};
}

void CMainDlg::OnBrowseClicked() {
    // The picker chooses the folder the product folder goes into: it starts
    // there, so that confirming it unchanged keeps the same directory.
    const std::u16string product = ProductFolderName(m_flags);
    std::u16string start = m_installDir;
    // The product folder is taken off here and put back at the end. With a product folder named P,
    // D:\Games\P starts the picker in D:\Games, and confirming that gives D:\Games\P again, not
    // D:\Games\P\P.
    if (GetFileName(start) == product) {
        start = ParentFolder(start);
    }
    std::u16string folder = BrowseForFolder(GetHWND(), start, PickerTexts());
    if (folder.empty()) {
        return;
    }
    while (!folder.empty() && folder.back() == u'\\') {
        folder.pop_back();
    }
    ShowInstallDir(folder + u"\\" + product);
}

void CMainDlg::ShowInstallDir(const std::u16string& dir) {
    m_installDir = dir;
    // Without a path box the directory is stored, but no check of it runs and the disk-space line
    // stays as it was.
    if (m_dirEdit == nullptr) {
        return;
    }
    if (m_dirEdit->GetText() == dir) {
        // No change, no notification; the free space may have changed since.
        OnInstallDirChanged();
        return;
    }
    m_dirEdit->SetText(dir);  // its "textchanged" runs the handler before this returns
}

void CMainDlg::SetDiskSpaceLine(const std::u16string& text, Color color) {
    if (m_diskSpaceLine != nullptr) {
        m_diskSpaceLine->SetText(text);
        m_diskSpaceLine->SetTextColor(color);
    }
    if (m_international && m_language == u"EN") {
        ApplyEnglishPanelGeometry();
    }
}

// An international build says what is wrong with the folder in the user's language.
std::u16string CMainDlg::FolderProblemText(const char16_t* key, const char16_t* domestic) const {
    return m_international ? Text(key) : std::u16string(domestic);
}

void CMainDlg::OnInstallDirChanged() {
    // The first test that fails decides the line, so one problem is shown at a time. The path and
    // its drive are tested before free space and write access, which have no meaning for a path
    // that cannot exist. This only informs the user; the directory to be used is settled by
    // ChooseInstallDir.
    if (!IsValidInstallPath(m_installDir) || !DriveExists(m_installDir) || !DirCanBeMade(m_installDir)) {
        SetDiskSpaceLine(FolderProblemText(u"TEXT_DIR_INVALID", u"安装目录无效，请选择正确的目录"), kRed);
        return;
    }
    const uint64_t freeSpace = GetFreeDiskSpace(m_installDir);
    // Exactly the required space is enough; one byte less gives the red line.
    if (freeSpace < kRequiredInstallSpace) {
        SetDiskSpaceLine(FolderProblemText(u"TEXT_DISK_FULL", kNotEnoughSpaceText), kRed);
        return;
    }
    if (!IsDirWritable(m_installDir)) {
        SetDiskSpaceLine(FolderProblemText(u"TEXT_DIR_NO_ACCESS", u"该目录权限不足，请选择其他目录安装"),
                         kRed);
        return;
    }
    const std::u16string required = FormatSize(kRequiredInstallSpace, true);
    const std::u16string available = FormatSize(freeSpace, true);
    if (!m_international) {
        SetDiskSpaceLine(FormatW(u"所需磁盘空间：%s          可用磁盘空间：%s", required, available),
                         0xffabaeb4);
        return;
    }
    SetDiskSpaceLine(FormatW(Text(u"TEXT_DISK_SPACE"), required, available), kGrey);
}

// English lines are long: each, the grey one and the red ones alike, gets a
// line of its own below the path box.
void CMainDlg::ApplyEnglishPanelGeometry() {
    SetCustomiseRowHeight(90);
    if (m_diskSpaceLine != nullptr) {
        m_diskSpaceLine->SetFixedWidth(5100);
        m_diskSpaceLine->SetAttribute(u"pos", u"25,40,0,0");
    }
    if (m_autoStart != nullptr) {
        m_autoStart->SetAttribute(u"pos", u"26,65,0,0");
    }
}

// Called from Notify only after the sender's name matched, so sender is not null. A clause button
// carries its own address as user data, put there by AddClauseControls; the fixed links take
// theirs from the language table or the account site.
void CMainDlg::OnTermsLink(Control* sender) {
    const std::u16string& name = sender->GetName();
    std::u16string url;
    if (name == u"btnProtocol") {
        url = sender->GetUserData();
    } else if (name == u"btn_agreement2") {
        url = AccountPage(u"/html/privacy.html");
    } else if (m_international) {
        url = Text(name == u"btn_agreement" ? u"TEXT_TERMS_SEVICE_URL" : u"TEXT_PRIVACY_POLICY_URL");
    } else {
        url = AccountPage(name == u"btn_agreement" ? u"/html/service-agreement.html" : u"/html/xieyi.html");
    }
    OpenWebPage(url);
}

std::u16string CMainDlg::AccountPage(const std::u16string& path) const {
    // The two parts are joined as they stand, so the path must bring its leading slash.
    return AppSettings::Instance()->config.accountUrl + path;
}

void CMainDlg::OnLanguageSelected(int index) {
    static const char16_t* const kCodes[] = {u"TW", u"EN"};
    // Guards the two-entry table; a combo box with nothing selected, or with more items than
    // codes, changes nothing.
    if (index < 0 || index > 1) {
        return;
    }
    const std::u16string path = PermanentConfigPath();
    // The folder has to exist before the file can be written, and if it cannot be made the write
    // is not tried. A failure is logged and the user goes on; the texts of this window stay in the
    // language it started with.
    if (!CreateDirByVk(GetParentDir(path) + u"\\") ||
        !platform::WritePrivateProfileString(u"Config", u"VKINTLanguage", kCodes[index], path)) {
        LogEvent(LOG_WARN, __LINE__, kSource, u"language %s not written to %s", kCodes[index], path);
    }
}

// ---- The protocol list

void CMainDlg::FetchProtocolList() {
    if (m_protocolListRequested) {
        return;
    }
    // Set before the request goes out and not cleared on failure, so there is one attempt per
    // window. AddClauseControls depends on this: it appends to the row without removing earlier
    // links.
    m_protocolListRequested = true;
    m_protocolCommand = std::make_unique<CHttpCommand>();
    const std::u16string& url = AppSettings::Instance()->config.protocolListUrl;
    // Hands over the window's id in place of its address; ProtocolListReply looks it up again.
    if (!m_protocolCommand->GetWithAlternates(u"", url, &ProtocolListReply,
                                              reinterpret_cast<void*>(IdOf(this)), true, u"")) {
        LogEvent(LOG_WARN, __LINE__, kSource, u"protocol list not requested: %s", url);
        m_protocolCommand.reset();
    }
}

// Runs inside the command's callback, so it just stores the text and posts a message.
// OnProtocolListMessage can then stop and destroy the command without doing so from within its own
// call. A reply that cannot be read is posted as well, with the stored text left as it was.
void CMainDlg::OnProtocolListReply(const std::string& body, int32_t type, int32_t code) {
    ProtoValue reply;
    if (type == 0 && code == 0 && ParseJsonBytes(body, reply) && reply.has(u"message")) {
        WriteJsonText(reply.get(u"message"), m_protocolList);
    }
    platform::PostMessage(GetHWND(), WM_PROTOCOL_LIST, static_cast<WPARAM>(type), static_cast<LPARAM>(code));
}

void CMainDlg::ShowDynamicTerms(bool show) {
    if (m_protocolDefault != nullptr) {
        m_protocolDefault->SetVisible(!show);
    }
    if (m_protocolRow != nullptr) {
        m_protocolRow->SetVisible(show);
    }
}

void CMainDlg::OnProtocolListMessage(int32_t type, int32_t code) {
    if (m_protocolCommand) {
        m_protocolCommand->Stop();
        m_protocolCommand.reset();
    }
    if (type != 0 || code != 0) {
        ShowDynamicTerms(false);
        return;
    }
    ShowDynamicTerms(true);
    const auto clauses = ParseProtocolClauses(m_protocolList);
    // A list that cannot be read brings the static row back, so the user still has terms to read
    // and accept.
    if (!clauses || m_protocolRow == nullptr) {
        ShowDynamicTerms(false);
        return;
    }
    AddClauseControls(*clauses);
}

// The words between two clause links; an international build's are the user's language's.
ClauseJoiners CMainDlg::Joiners() const {
    if (!m_international) {
        return {u"和", u"、"};
    }
    return {Text(u"TEXT_CLAUSE_AND"), Text(u"TEXT_CLAUSE_SEPARATOR")};
}

void CMainDlg::AddClauseControls(const std::vector<ProtocolClause>& clauses) {
    const ClauseJoiners joiners = Joiners();
    // The links' text lines up with the accepting option's text beside them.
    const int agreeTop = m_agreeDynamic != nullptr ? m_agreeDynamic->GetPadding().top : 0;
    const int agreeHeight = m_agreeDynamic != nullptr ? m_agreeDynamic->GetFixedHeight() : 0;
    int left = 0;  // before the first link: a space after an English option's text
    // Adds one control to the row, sized to its text. The row owns the control after Add, so the
    // steps after that use the returned pointer.
    auto place = [&](std::unique_ptr<Control> control, const std::u16string& text, Color color) {
        control->SetText(text);
        control->SetTextColor(color);
        control->SetFont(1);
        control->SetFloat(false);
        Control* added = m_protocolRow->Add(std::move(control));
        const Size size = added->MeasureText(text);
        added->SetFixedWidth(size.cx);
        added->SetFixedHeight(size.cy);
        // Centres the text on the option's: with the option's top at 2, its height 20 and a text
        // 14 high, the top padding is 2 + (20 - 14) / 2 = 5. The left gap goes to the first
        // control placed and is then set to 0 for the rest.
        added->SetPadding({left, std::max(0, agreeTop + (agreeHeight - size.cy) / 2), 0, 0});
        left = 0;
    };
    // A last character below 0x80 is taken as the sign of a text in Latin script, which needs a
    // space before the link; a Chinese one does not.
    if (m_agreeDynamic != nullptr && !m_agreeDynamic->GetText().empty() &&
        m_agreeDynamic->GetText().back() < 0x80) {
        left = m_agreeDynamic->MeasureText(u" ").cx;
    }
    for (size_t i = 0; i < clauses.size(); ++i) {
        auto button = std::make_unique<Button>();
        button->SetName(u"btnProtocol");
        button->SetUserData(clauses[i].link);
        place(std::move(button), clauses[i].name, kClauseColor);
        if (i + 1 < clauses.size()) {
            // For clauses A, B and C the first pass places the plain separator and the second the
            // last joiner, while the third places none: A、B和C in a domestic build. With two
            // clauses only the last joiner is used.
            const bool beforeLast = i + 2 == clauses.size();
            place(std::make_unique<Label>(), beforeLast ? joiners.beforeLast : joiners.between, kGrey);
        }
    }
    MakeRoomForTheCustomiseButton();
}

// Long clause names (English ones) reach under the customise button: it then
// goes to a second line of the row, as the static row's second link does.
void CMainDlg::MakeRoomForTheCustomiseButton() {
    constexpr int kGap = 8;
    constexpr int kSecondLine = 18;
    if (m_customiseDynamic == nullptr || m_protocolRow == nullptr) {
        return;
    }
    int end = 0;
    for (int i = 0; i < m_protocolRow->GetCount(); ++i) {
        const Control* item = m_protocolRow->GetItemAt(i);
        // Floating items, such as those placed by a fixed position, take no room in the row's flow
        // and would make the sum too long.
        if (!item->IsFloat()) {
            end += item->GetPadding().left + item->GetFixedWidth() + item->GetPadding().right;
        }
    }
    const Point at = m_customiseDynamic->GetFixedXY();
    // With the button at 375, links ending at 367 leave it in place, as 367 + 8 is not more than
    // 375; links ending at 368 move it down. The row then grows to at least 35 pixels to hold the
    // second line, and a taller row keeps its height.
    if (end + kGap > at.x) {
        m_protocolRow->SetFixedHeight(std::max(m_protocolRow->GetFixedHeight(), 35));
        m_customiseDynamic->SetFixedXY({at.x, kSecondLine});
    }
}

// ---- The progress display

void CMainDlg::ShowFlowFigures(const ProgressFigures& figures) {
    if (figures.verificationStarted && !m_progress.verificationStarted) {
        m_lastBarValue = 0;  // verification draws its first figures whatever the bar showed
    }
    // Kept so that the timer's redraws between two reports work from the latest figures.
    m_progress = figures;
    RedrawProgress(false);
}

void CMainDlg::RedrawProgress(bool /*animationStep*/) {
    // Comes before the early returns, because the time left can change while the bar stands still
    // or is absent.
    UpdateProgressLine();
    if (m_progressBar == nullptr) {
        return;
    }
    const Rect bar = m_progressBar->GetPos();
    float d = 0.0f;
    const int value = ProgressBarValue(bar.Width(), m_progress, &d);
    if (m_progress.total > 0) {
        // The same pixel value would draw the same picture, so bubble and bar are left alone. This
        // is why m_lastBarValue is put back to 0 when an installation or its verification starts.
        if (value == m_lastBarValue) {
            return;
        }
        m_lastBarValue = value;
        // Once verification starts the bubble is no longer moved or given a percentage, so the
        // words set by SetInstallingLabel are not overwritten.
        if (!m_progress.verificationStarted) {
            PlaceBubble(value, d);
        }
    }
    DrawBar(value);
}

void CMainDlg::PlaceBubble(int value, float downloadFraction) {
    if (m_bubble == nullptr) {
        return;
    }
    const int height = GetWindowRect().Height();
    const int percent = static_cast<int>(downloadFraction * 100);
    const int half = m_international ? 20 : 14;
    // Near the left end there is no room: at 14 the domestic bubble's left edge is exactly 0. A
    // download that has not reached one whole percent shows no bubble either.
    if (value < 14 || percent <= 0) {
        m_bubble->SetVisible(false);
        return;
    }
    m_bubble->SetVisible(true);
    // Centred on the end of the bar and 24 pixels high. In a domestic window 400 high with a value
    // of 200 it covers 186 to 214 across and 364 to 388 down.
    m_bubble->Move({value - half, height - 36, value + half, height - 12});
    m_bubble->SetText(FormatW(u"%d%%", percent));
}

// The caller has made sure that m_progressBar is not null; there is no test here.
void CMainDlg::DrawBar(int value) {
    const std::u16string image = ProgressBarImage(value);
    // A tick that changes nothing must not cost a paint.
    if (m_progressBar->GetBkImage() == image && m_progressBar->GetValue() == value) {
        return;
    }
    m_progressBar->SetBkImage(image);
    m_progressBar->SetValue(value);
}

// ---- Window messages

LRESULT CMainDlg::MessageFilter(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    if (message == kWmContextMenu) {
        handled = true;
        return 0;
    }
    return WindowImplBase::MessageFilter(message, wParam, lParam, handled);
}

LRESULT CMainDlg::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case platform::WM_CLOSE:
            // An open exit box is answered for the user: 1 is IDOK, so OnCloseClicked comes back
            // from its modal loop and closes the window itself. This message is therefore finished
            // here.
            if (m_exitBox != nullptr) {
                m_exitBox->Close(1);
                return 0;
            }
            if (m_installBox != nullptr) {
                // The flow waits inside the box; it ends first, then the window closes.
                m_installBox->Close(IDCANCEL);
                platform::PostMessage(hwnd, platform::WM_CLOSE, wParam, lParam);
                return 0;
            }
            // Stopping the flow can let another WM_CLOSE in while EndInstallFlow is still on the
            // stack. Serving it would end the flow a second time under the first call.
            if (m_endingFlow) {
                return 0;  // the close under way ends the window
            }
            // Then goes on to the base class, which does the actual closing; the flow must be gone
            // by that time because it uses this window.
            EndInstallFlow();
            break;
        case platform::WM_SYSCOMMAND:
            // The window manager's close (Alt+F4, a panel) asks as the window's own close button does;
            // with a box open it closes as WM_CLOSE does.
            if ((wParam & 0xFFF0) == SC_CLOSE && m_exitBox == nullptr && m_installBox == nullptr) {
                OnCloseClicked();
                return 0;
            }
            break;
        case WM_PROTOCOL_LIST:
            // Undoes the widening done when the reply was posted; the casts to 32 bits bring
            // negative codes back unchanged.
            OnProtocolListMessage(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
            return 0;
        case platform::WM_TIMER:
            // Timers with other ids fall through to the base class, among them those of the
            // controls.
            if (IsInstallFlowTimer(wParam)) {
                if (m_flow) {
                    m_flow->OnTimer(static_cast<UINT>(wParam));
                } else {
                    platform::KillTimer(hwnd, wParam);  // a stray one with nobody to serve
                }
                return 0;
            }
            break;
        default:
            // The flow gets the first look at messages not named above, and what it does not take
            // goes to the base class.
            if (m_flow && m_flow->HandleMessage(message, wParam, lParam)) {
                return 0;
            }
            break;
    }
    return WindowImplBase::HandleMessage(hwnd, message, wParam, lParam);
}

// Does nothing once the flow is gone, so a repeated close passes straight through to the base
// class.
void CMainDlg::EndInstallFlow() {
    if (!m_flow) {
        return;
    }
    m_endingFlow = true;
    // At once: ending a running package and sending its record take a moment.
    ShowWindow(false);
    m_flow->Stop();
    // Read before the reset, since the answer lives in the flow and is wanted after it has been
    // destroyed.
    m_installSucceeded = m_flow->InstallSucceeded();
    m_flow.reset();
    m_endingFlow = false;
}

void CMainDlg::OnFinalMessage(HWND hwnd) {
    WindowImplBase::OnFinalMessage(hwnd);
    // The window's last message ends the message loop, and with it the wait of the entry routine,
    // which then shuts the services down.
    platform::PostQuitMessage(0);
}
