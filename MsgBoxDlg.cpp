/*
 * Implements a skinned message box that fills its controls from strings captured at construction
 * and turns button clicks into numeric results. The static entry points go through Open, which
 * creates, centres and shows the window; ShowMessageBox then enters the modal loop, while
 * CreateMessageBox hands the box back before it. InitWindow looks the controls up, and the later
 * methods share those pointers, testing for null before use. The box has to be allocated with new,
 * because its final window message deletes it.
 */
#include "MsgBoxDlg.h"

#include <algorithm>

#include "AppSettings.h"
#include "LanguageTexts.h"
#include "commonlib/logger/Logger.h"

using namespace toolkit;

CMsgBoxDlg::CMsgBoxDlg(std::u16string boxText, std::u16string boxTitle, std::u16string boxCode)
    : text(std::move(boxText)), title(std::move(boxTitle)), code(std::move(boxCode)) {}

// The pointers are stored even when a lookup finds nothing, so a skin lacking one of these
// controls still gives a working box without it.
void CMsgBoxDlg::InitWindow() {
    m_btnClose = Find<Button>(u"btn_close");
    m_btnOk = Find<Button>(u"btn_ok");
    m_btnCancel = Find<Button>(u"btn_cancel");
    m_lbText = Find<Label>(u"lb_text");
    m_lbTitle = Find<Label>(u"lb_title");
    m_hltBtn0 = FindControl(u"hlt_btn_0");
    m_lbCode = Find<Label>(u"lb_code");
    if (m_lbText != nullptr) {
        m_lbText->SetText(text);
    }
    if (m_lbTitle != nullptr) {
        m_lbTitle->SetText(title);
    }
    if (m_lbCode != nullptr) {
        m_lbCode->SetText(code);
    }
    if (AppSettings::Instance()->international && m_btnClose != nullptr) {
        m_btnClose->SetAttribute(u"tooltip", Text(u"TEXT_CLOSE"));
    }
}

void CMsgBoxDlg::Notify(Notification& msg) {
    if (msg.type == u"click" && msg.sender != nullptr) {
        // The number given to Close is the modal result that ShowMessageBox passes on to its
        // caller.
        if (msg.sender == m_btnOk) {
            Close(1);
            return;
        }
        // Cancel and the close button share one result, so a caller cannot tell them apart.
        if (msg.sender == m_btnCancel || msg.sender == m_btnClose) {
            Close(2);
            return;
        }
    }
    // Clicks handled above return early, so the base class sees only the other notifications.
    WindowImplBase::Notify(msg);
}

void CMsgBoxDlg::OnFinalMessage(HWND hwnd) {
    WindowImplBase::OnFinalMessage(hwnd);
    // Must stay the last statement: the base class still works on the object in the call before,
    // and no member may be touched afterwards.
    delete this;
}

// Useful only once InitWindow has found the buttons; before that both pointers are null and the
// call changes nothing.
void CMsgBoxDlg::SetButtonTexts(const std::u16string& confirmText, const std::u16string& cancelText) {
    if (!confirmText.empty() && m_btnOk != nullptr) {
        m_btnOk->SetText(confirmText);
    }
    if (!cancelText.empty() && m_btnCancel != nullptr) {
        m_btnCancel->SetText(cancelText);
    }
}

// Measures the texts the buttons hold at that moment, so call it after SetButtonTexts. A text 90
// wide needs 90 + 24 = 114: a button fixed at 100 grows to 114, one at 120 stays.
void CMsgBoxDlg::FitButtonsToTexts() {
    constexpr int kTextMargin = 24;
    constexpr int kGap = 12;  // before the cancel button, inside its container
    for (Button* button : {m_btnOk, m_btnCancel}) {
        if (button == nullptr) {
            continue;
        }
        const int needed = button->MeasureText(button->GetText()).cx + kTextMargin;
        if (needed > button->GetFixedWidth()) {
            button->SetFixedWidth(needed);
        }
    }
    // The container has to follow its button, or a widened cancel button would not fit in it. With
    // a cancel button 114 wide it gets at least 12 + 114 = 126.
    if (m_hltBtn0 != nullptr && m_btnCancel != nullptr) {
        m_hltBtn0->SetFixedWidth(std::max(m_hltBtn0->GetFixedWidth(), kGap + m_btnCancel->GetFixedWidth()));
    }
}

CMsgBoxDlg* CMsgBoxDlg::Open(HWND owner, const std::u16string& boxText, const std::u16string& boxTitle,
                             const std::u16string& confirmText, const std::u16string& cancelText,
                             const std::u16string& boxCode, bool showCancel, int width, int height) {
    auto* box = new CMsgBoxDlg(boxText, boxTitle, boxCode);
    // A failed creation has already deleted the box (its final message ran).
    if (box->Create(owner, boxTitle, platform::WS_POPUP, 0, 0, 0, width, height) == nullptr) {
        // Logs the caller's string, not the box's own copy, since the box no longer exists here.
        LogEvent(2, __LINE__, u"MsgBoxDlg", u"message box \"%s\" could not be created", boxText);
        return nullptr;
    }
    box->CenterWindow();
    box->ShowWindow(true);
    // Comes after Create because it relies on the button pointers that InitWindow fills.
    box->SetButtonTexts(confirmText, cancelText);
    if (box->m_btnClose != nullptr) {
        box->m_btnClose->SetVisible(true);
    }
    // Switches the container rather than the cancel button itself, so the button and its gap go
    // together.
    if (box->m_hltBtn0 != nullptr) {
        box->m_hltBtn0->SetVisible(showCancel);
    }
    return box;
}

UINT CMsgBoxDlg::ShowMessageBox(HWND owner, const std::u16string& boxText, const std::u16string& boxTitle,
                                const std::u16string& confirmText, const std::u16string& cancelText,
                                const std::u16string& boxCode, bool showCancel, int width, int height) {
    CMsgBoxDlg* box =
        Open(owner, boxText, boxTitle, confirmText, cancelText, boxCode, showCancel, width, height);
    // The 0 for a failed creation cannot be mistaken for a click, which gives 1 or 2. The pointer
    // must not be used after the modal loop, as the box may have deleted itself.
    return box != nullptr ? box->ShowModal() : 0;
}

CMsgBoxDlg* CMsgBoxDlg::CreateMessageBox(HWND owner, const std::u16string& boxText,
                                         const std::u16string& boxTitle, const std::u16string& confirmText,
                                         const std::u16string& cancelText, const std::u16string& boxCode,
                                         int width, int height) {
    return Open(owner, boxText, boxTitle, confirmText, cancelText, boxCode, false, width, height);
}

void ShowAlreadyRunningBox(bool international) {
    // This branch uses fixed strings, so it needs no language texts loaded; the empty confirm text
    // keeps the layout's wording.
    if (!international) {
        CMsgBoxDlg::ShowMessageBox(nullptr, u"您已经运行了一个Valkeen安装程序。", u"提示信息", u"", u"", u"",
                                   false, 0, 0);
        return;
    }
    // A second start ends before the main window chooses the language.
    if (Text(u"TEXT_ALREADY_RUNNING").empty()) {
        ChooseLanguageAndLoadTexts();
    }
    CMsgBoxDlg::ShowMessageBox(nullptr, Text(u"TEXT_ALREADY_RUNNING"), Text(u"TEXT_TIP_TITLE"),
                               Text(u"TEXT_CONFIRM"), u"", u"", false, 0, 0);
}
