#pragma once
// The installer's only dialog: a skinned box with a title, a text beside a
// warning icon, a grey code line, a confirm button, an optional cancel button
// and a close button. A box owns itself once created and deletes itself when
// its window is gone.

#include <string>

#include "toolkit/Controls.h"
#include "toolkit/WindowImplBase.h"

class CMsgBoxDlg : public toolkit::WindowImplBase {
public:
    CMsgBoxDlg(std::u16string boxText, std::u16string boxTitle, std::u16string boxCode);

    // Sets the confirm and cancel texts; an empty text keeps the layout's.
    void SetButtonTexts(const std::u16string& confirmText, const std::u16string& cancelText);
    // Widens the buttons (never narrows them) so that their texts fit.
    void FitButtonsToTexts();

    // Runs a box modally over `owner` (may be null) and returns its result:
    // 1 confirm, 2 cancel or close, 0 when the box could not be created. A size
    // of 0 x 0 takes the layout's 400 x 180.
    static toolkit::UINT ShowMessageBox(toolkit::HWND owner, const std::u16string& boxText,
                                        const std::u16string& boxTitle, const std::u16string& confirmText,
                                        const std::u16string& cancelText, const std::u16string& boxCode,
                                        bool showCancel, int width, int height);
    // Creates and shows a box without the cancel button and returns it before
    // any modal loop runs, so the caller can close it from outside and run the
    // loop itself (ShowModal). Null when the box could not be created.
    static CMsgBoxDlg* CreateMessageBox(toolkit::HWND owner, const std::u16string& boxText,
                                        const std::u16string& boxTitle, const std::u16string& confirmText,
                                        const std::u16string& cancelText, const std::u16string& boxCode,
                                        int width, int height);

protected:
    std::u16string GetWindowClassName() const override { return u"tervolaim"; }
    std::u16string GetSkinFile() override { return u"MessageBox.xml"; }
    std::u16string GetSkinFolder() override { return u""; }
    toolkit::ResourceArchive GetResourceArchive() const override { return {u"ZIPRES", 150}; }
    void InitWindow() override;
    void Notify(toolkit::Notification& msg) override;
    void OnFinalMessage(toolkit::HWND hwnd) override;

private:
    // Creates, centres and shows the box with its button texts; null on failure.
    static CMsgBoxDlg* Open(toolkit::HWND owner, const std::u16string& boxText,
                            const std::u16string& boxTitle, const std::u16string& confirmText,
                            const std::u16string& cancelText, const std::u16string& boxCode, bool showCancel,
                            int width, int height);

    std::u16string text;
    std::u16string title;
    std::u16string code;
    toolkit::Button* m_btnClose = nullptr;
    toolkit::Button* m_btnOk = nullptr;
    toolkit::Button* m_btnCancel = nullptr;
    toolkit::Label* m_lbText = nullptr;
    toolkit::Label* m_lbTitle = nullptr;
    toolkit::Control* m_hltBtn0 = nullptr;
    toolkit::Label* m_lbCode = nullptr;
};

// The box a second start of the installer shows (not in hidden mode): no
// owner, title "提示信息", only the confirm button; runs until closed.
void ShowAlreadyRunningBox(bool international);
