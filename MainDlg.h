#pragma once
// The installer's main window: the options page (language, terms, the
// customise panel with directory and auto-start, the install button) and the
// progress page (the bar and its percentage bubble). It runs on the
// user-interface thread only, like every toolkit window.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "ProgressLine.h"
#include "Updater/ExistingInstall.h"
#include "Updater/InstallFlow.h"
#include "toolkit/Containers.h"
#include "toolkit/Controls.h"
#include "toolkit/FolderPicker.h"
#include "toolkit/WindowImplBase.h"

class CHttpCommand;
class CMsgBoxDlg;

inline constexpr platform::UINT WM_PROTOCOL_LIST = 1127;
// The toolkit timer on the progress bar that animates it, from the first
// install attempt on: nothing moves before.
inline constexpr uintptr_t kBarTimerId = 1;
inline constexpr uint32_t kBarTimerMs = 20;
// A click this soon after the customise panel moved the rows, at the same
// place, is the second half of a double click on the panel's button.
inline constexpr uint64_t kDoubleClickMs = 500;
// Space an installation needs: 400 MiB, as the install engine asks.
inline constexpr uint64_t kRequiredInstallSpace = kInstallSpaceThreshold;
// The protocol element whose clauses are the terms.
inline constexpr int64_t kTermsProtocolId = 1001;
// The colour of the disk-space line when it names a problem.
inline constexpr uint32_t kProblemColor = 0xffff5a5a;

// ---- The progress display

// The bar's length for a bar `width` pixels wide; `downloadFraction` gets C / T.
// 0 when nothing is known about the download yet.
int ProgressBarValue(int width, const ProgressFigures& figures, float* downloadFraction = nullptr);
// The bar's foreground image attribute for a length.
std::u16string ProgressBarImage(int value);

// ---- The protocol list

struct ProtocolClause {
    std::u16string name;
    std::u16string link;
};
// The clauses of the terms element from the list's "message" text; nullopt
// when the text is no array, has no such element or its clause list is missing,
// empty or malformed.
std::optional<std::vector<ProtocolClause>> ParseProtocolClauses(const std::u16string& messageJson);

// The texts between clause links: before the last one, and between the others.
struct ClauseJoiners {
    std::u16string beforeLast;
    std::u16string between;
};

// ---- Web pages

// Opens an http or https page in the desktop's browser without waiting for it.
// Anything else is refused and logged; false then, or when the browser cannot start.
bool OpenWebPage(const std::u16string& url);
// The program that opens pages ("xdg-open"); tests use a harmless one.
void SetWebBrowserProgramForTesting(const std::u16string& program);

// ---- Installation directories

// The install engine's choice for these build flags: the current directory when
// usable, else the first usable default under D:, E:, C:, F:, G:, else under
// every other fixed drive; empty when none.
std::u16string ChooseInstallDir(const std::u16string& current, const BuildFlags& flags);
// The default sub-path under the first of D:, E:, C:, F:, G: that exists, unchecked.
std::u16string QuickDefaultDir(const BuildFlags& flags);

// The file the launcher reads the chosen client language from.
std::u16string PermanentConfigPath();

class CMainDlg : public toolkit::WindowImplBase {
public:
    explicit CMainDlg(const BuildFlags& flags);
    ~CMainDlg() override;

    std::u16string GetWindowClassName() const override { return u"InstallPackages"; }
    toolkit::LRESULT HandleMessage(toolkit::HWND hwnd, toolkit::UINT message, toolkit::WPARAM wParam,
                                   toolkit::LPARAM lParam) override;

    // Shows the window on the options page and fetches the protocol list once.
    void ShowOnOptionsPage();
    // The tail of the initialisation: what this start shows.
    void StartupDecision();

    // Draws the bar and the bubble from the current figures; a call that
    // changes nothing draws nothing.
    void RedrawProgress(bool animationStep);
    void SetProgressFigures(const ProgressFigures& figures) { m_progress = figures; }
    // Test seam: the milliseconds the progress line measures the speed with.
    void SetClockForTesting(std::function<uint64_t()> clock) { m_clock = std::move(clock); }
    const ProgressFigures& GetProgressFigures() const { return m_progress; }
    // The last drawn bar length; a fresh attempt starts it at 0 again.
    int LastBarValue() const { return m_lastBarValue; }
    void ResetLastBarValue() { m_lastBarValue = 0; }

    const std::u16string& InstallDir() const { return m_installDir; }
    const std::u16string& ControllerInstallDir() const { return m_controllerInstallDir; }
    const std::u16string& ProtocolListText() const { return m_protocolList; }
    bool IsCustomisePanelOpen() const;
    bool IsSystemCloseEnabled() const { return m_systemCloseEnabled; }
    // The progress page's line of small text (null before the window is made).
    toolkit::Label* ProgressLineLabel() const { return m_progressLineLabel; }

    // The reply of the protocol-list request (user-interface thread).
    void OnProtocolListReply(const std::string& body, int32_t type, int32_t code);
    // Test seam: what starts after the window has shrunk onto the progress
    // page, in place of the install flow.
    void SetInstallStarterForTesting(std::function<void()> starter) { m_installStarter = std::move(starter); }
    // A fresh install attempt (the flow is made on the first).
    void StartUpdater();
    CInstallFlow* InstallFlow() const { return m_flow.get(); }
    // Whether the last install record of this run said success (kept past the close).
    bool InstallSucceeded() const { return m_flow ? m_flow->InstallSucceeded() : m_installSucceeded; }
    // Hides the window and ends the install attempt (a running package too); a
    // begun installation is reported as not finished. Before any close.
    void EndInstallFlow();
    // Creates and shows an install box with its texts, sizes and buttons, not yet modal.
    CMsgBoxDlg* CreateInstallBox(InstallBox box, const std::u16string& codeText);
    // The error, damaged-package or install-failure box while it runs, else null.
    CMsgBoxDlg* OpenInstallBox() const { return m_installBox; }

protected:
    std::u16string GetSkinFile() override { return u"InstallPackages.xml"; }
    std::u16string GetSkinFolder() override { return u"no use"; }
    toolkit::ResourceArchive GetResourceArchive() const override { return {u"ZIPRES", 150}; }
    void InitWindow() override;
    void Notify(toolkit::Notification& msg) override;
    toolkit::LRESULT MessageFilter(toolkit::UINT message, toolkit::WPARAM wParam, toolkit::LPARAM lParam,
                                   bool& handled) override;
    void OnFinalMessage(toolkit::HWND hwnd) override;

private:
    class InstallWindow;

    void LookUpControls();
    void ApplyInternationalTexts();
    void ApplyEnglishGeometry();
    void ApplyEnglishPanelGeometry();
    void FitControlsToTexts();
    void SetPageBackgrounds();
    void AlignDynamicAgreeOption();
    void TightenEnglishTermsRow();
    void AddProgressLine();
    ProgressLineTexts LineTexts() const;
    void UpdateProgressLine();
    bool IsClickThrough(const toolkit::Notification& msg) const;

    void OnCloseClicked();
    void OnInstallClicked();
    bool AgreementAccepted() const;
    void ShowAgreementTip();
    void ShrinkForProgressPage();
    void ToggleCustomisePanel();
    toolkit::Button* ActiveCustomiseButton() const;
    void ResizeHeightBy(int delta);
    void OnBrowseClicked();
    toolkit::FolderPickerTexts PickerTexts() const;
    void SetCustomiseRowHeight(int height);
    void OnTermsLink(toolkit::Control* sender);
    void OnLanguageSelected(int index);

    // Sets the edit box's text and runs what its change notification runs.
    void ShowInstallDir(const std::u16string& dir);
    void OnInstallDirChanged();
    std::u16string FolderProblemText(const char16_t* key, const char16_t* domestic) const;
    void SetDiskSpaceLine(const std::u16string& text, toolkit::Color color);

    void FetchProtocolList();
    void OnProtocolListMessage(int32_t type, int32_t code);
    void ShowDynamicTerms(bool show);
    void AddClauseControls(const std::vector<ProtocolClause>& clauses);
    ClauseJoiners Joiners() const;
    void MakeRoomForTheCustomiseButton();

    // The figures the install flow hands over with a redraw.
    void ShowFlowFigures(const ProgressFigures& figures);
    void SetInstallingLabel(bool installing);
    int RunInstallBox(InstallBox box, const std::u16string& codeText);
    InstallContext MakeInstallContext() const;
    // -1 without the control, else whether it is selected.
    int AutoStartOption() const;
    CInstallFlow& EnsureInstallFlow();
    void PlaceBubble(int value, float downloadFraction);
    void DrawBar(int value);
    std::u16string AccountPage(const std::u16string& path) const;

    // Build values, fixed at construction.
    BuildFlags m_flags;
    bool m_international = false;
    std::u16string m_language;

    // The looked-up controls (owned by the layout; null when absent).
    toolkit::TabLayout* m_tabMain = nullptr;
    toolkit::Progress* m_progressBar = nullptr;
    toolkit::Label* m_bubble = nullptr;
    toolkit::Combo* m_languageCombo = nullptr;
    toolkit::Control* m_protocolDefault = nullptr;
    toolkit::HorizontalLayout* m_protocolRow = nullptr;
    toolkit::Control* m_customiseRow = nullptr;
    toolkit::Control* m_installRow = nullptr;
    toolkit::Edit* m_dirEdit = nullptr;
    toolkit::Label* m_diskSpaceLine = nullptr;
    toolkit::Option* m_autoStart = nullptr;
    toolkit::Option* m_agree = nullptr;
    toolkit::Option* m_agreeDynamic = nullptr;
    toolkit::Button* m_customise = nullptr;
    toolkit::Button* m_customiseDynamic = nullptr;

    std::u16string m_installDir;
    std::u16string m_controllerInstallDir;  // copied once, for the install controller

    // The protocol-list command while it runs; its reply's "message" member as JSON text.
    std::unique_ptr<CHttpCommand> m_protocolCommand;
    bool m_protocolListRequested = false;
    std::u16string m_protocolList;

    ProgressFigures m_progress;
    int m_lastBarValue = 0;
    std::unique_ptr<CProgressLine> m_progressLine;
    toolkit::Label* m_progressLineLabel = nullptr;
    std::function<uint64_t()> m_clock;

    // Where and when the customise panel last moved the rows under the pointer.
    uint64_t m_panelToggledAt = 0;
    toolkit::Point m_panelTogglePoint;

    // The exit-confirmation box while it runs (it owns itself).
    CMsgBoxDlg* m_exitBox = nullptr;
    bool m_systemCloseEnabled = true;
    std::function<void()> m_installStarter;

    // The install attempt: its window side, then the flow that uses it.
    std::unique_ptr<InstallWindow> m_installWindow;
    std::unique_ptr<CInstallFlow> m_flow;
    bool m_installSucceeded = false;
    bool m_endingFlow = false;
    CMsgBoxDlg* m_installBox = nullptr;  // the running install box (it owns itself)
};
