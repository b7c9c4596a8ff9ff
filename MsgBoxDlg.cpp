#include "MsgBoxDlg.h"

#include "AppSettings.h"
#include "LanguageTexts.h"
#include "commonlib/logger/Logger.h"

using namespace toolkit;

CMsgBoxDlg::CMsgBoxDlg(std::u16string boxText, std::u16string boxTitle, std::u16string boxCode)
    : text(std::move(boxText)), title(std::move(boxTitle)), code(std::move(boxCode)) {}

void CMsgBoxDlg::InitWindow() {
    btnClose_ = Find<Button>(u"btn_close");
    btnOk_ = Find<Button>(u"btn_ok");
    btnCancel_ = Find<Button>(u"btn_cancel");
    lbText_ = Find<Label>(u"lb_text");
    lbTitle_ = Find<Label>(u"lb_title");
    hltBtn0_ = FindControl(u"hlt_btn_0");
    lbCode_ = Find<Label>(u"lb_code");
    if (lbText_ != nullptr) {
        lbText_->SetText(text);
    }
    if (lbTitle_ != nullptr) {
        lbTitle_->SetText(title);
    }
    if (lbCode_ != nullptr) {
        lbCode_->SetText(code);
    }
    if (AppSettings::Instance()->international && btnClose_ != nullptr) {
        btnClose_->SetAttribute(u"tooltip", Text(u"TEXT_CLOSE"));
    }
}

void CMsgBoxDlg::Notify(Notification& msg) {
    if (msg.type == u"click" && msg.sender != nullptr) {
        if (msg.sender == btnOk_) {
            Close(1);
            return;
        }
        if (msg.sender == btnCancel_ || msg.sender == btnClose_) {
            Close(2);
            return;
        }
    }
    WindowImplBase::Notify(msg);
}

void CMsgBoxDlg::OnFinalMessage(HWND hwnd) {
    WindowImplBase::OnFinalMessage(hwnd);
    delete this;
}

void CMsgBoxDlg::SetButtonTexts(const std::u16string& confirmText, const std::u16string& cancelText) {
    if (!confirmText.empty() && btnOk_ != nullptr) {
        btnOk_->SetText(confirmText);
    }
    if (!cancelText.empty() && btnCancel_ != nullptr) {
        btnCancel_->SetText(cancelText);
    }
}

CMsgBoxDlg* CMsgBoxDlg::Open(HWND owner, const std::u16string& boxText, const std::u16string& boxTitle,
                             const std::u16string& confirmText, const std::u16string& cancelText,
                             const std::u16string& boxCode, bool showCancel, int width, int height) {
    auto* box = new CMsgBoxDlg(boxText, boxTitle, boxCode);
    // A failed creation has already deleted the box (its final message ran).
    if (box->Create(owner, boxTitle, platform::WS_POPUP, 0, 0, 0, width, height) == nullptr) {
        LogEvent(2, __LINE__, u"MsgBoxDlg", u"message box \"%s\" could not be created", boxText);
        return nullptr;
    }
    box->CenterWindow();
    box->ShowWindow(true);
    box->SetButtonTexts(confirmText, cancelText);
    if (box->btnClose_ != nullptr) {
        box->btnClose_->SetVisible(true);
    }
    if (box->hltBtn0_ != nullptr) {
        box->hltBtn0_->SetVisible(showCancel);
    }
    return box;
}

UINT CMsgBoxDlg::ShowMessageBox(HWND owner, const std::u16string& boxText, const std::u16string& boxTitle,
                                const std::u16string& confirmText, const std::u16string& cancelText,
                                const std::u16string& boxCode, bool showCancel, int width, int height) {
    CMsgBoxDlg* box =
        Open(owner, boxText, boxTitle, confirmText, cancelText, boxCode, showCancel, width, height);
    return box != nullptr ? box->ShowModal() : 0;
}

CMsgBoxDlg* CMsgBoxDlg::CreateMessageBox(HWND owner, const std::u16string& boxText,
                                         const std::u16string& boxTitle, const std::u16string& confirmText,
                                         const std::u16string& cancelText, const std::u16string& boxCode,
                                         int width, int height) {
    return Open(owner, boxText, boxTitle, confirmText, cancelText, boxCode, false, width, height);
}

void ShowAlreadyRunningBox(bool international) {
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
