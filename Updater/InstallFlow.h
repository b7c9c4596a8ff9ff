#pragma once
// The main window's side of an install attempt: it starts the controller,
// reacts to its reports (connection-error box, automatic retry, progress),
// verifies the package by MD5 on the installation worker, runs it, writes the
// launcher's settings and starts the launcher. Everything but the worker runs
// on the user-interface thread; the worker reaches it only by posting and by
// the window's timers and close.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "Updater/GameEventListener.h"
#include "Updater/InstallWindow.h"
#include "Updater/PackageProcess.h"
#include "Updater/Updater.h"
#include "platform/File.h"

inline constexpr platform::UINT WM_PACKAGE_DAMAGED = 1124;
// The worker's requests to the user-interface thread.
inline constexpr platform::UINT WM_INSTALL_REPORT = platform::WM_APP + 0x117;  // wParam: InstallReport
inline constexpr platform::UINT WM_INSTALL_FAILED = platform::WM_APP + 0x118;  // wParam type, lParam code
inline constexpr platform::UINT WM_INSTALL_RETRY = platform::WM_APP + 0x119;   // a fresh attempt
inline constexpr platform::UINT WM_INSTALL_CLOSE = platform::WM_APP + 0x11A;   // wParam: the result

inline constexpr platform::UINT kTimerInstallTicks = 11;
inline constexpr platform::UINT kTimerRetry = 12;
inline constexpr platform::UINT kTimerVerifyRedraw = 16;
inline constexpr platform::UINT kTimerVersionCheck = 19;
// Sends the install records still queued; the window closes once they are out.
inline constexpr platform::UINT kTimerStatisticsDrain = 21;
// Whether a window timer is one of the five above, which the window hands to the flow.
bool IsInstallFlowTimer(platform::WPARAM id);

inline constexpr int kInstallTicksEnd = 450;
// The package may take a while on a slow disk; after this it counts as failed.
inline constexpr uint32_t kPackageWaitLimitMs = 10 * 60 * 1000;
// Codes (type 3) of a package that did not install.
inline constexpr int32_t kPackageTimedOut = 1201;
inline constexpr int32_t kPackageNoLauncher = 1202;
// The installation folder cannot be made (a file in its way, a name the file system refuses).
inline constexpr int32_t kInstallFolderNotMade = 1203;

// How long the start-up version check may take before timer 19 shows the
// window (3 s); tests that wait for the answer itself raise it.
void SetVersionCheckLimitForTesting(uint32_t limitMs);

// What the window does after the start-up decision.
enum class StartupAction {
    SilentInstall,  // hidden: the attempt runs, the window is never shown
    SilentClosing,  // hidden without a usable folder: the window closes with 1
    ShowWindow,     // fetch the protocol list and show
    VersionCheck,   // stay hidden until the version check or timer 19 decides
    ForceInstall,   // -z: click the two customise buttons, then show
};

struct StartupOptions {
    int32_t gameIdOverride = 0;
    std::u16string installPathOption;
    bool forceInstall = false;
};

enum InstallReport : int { kReportStart = 0, kReportSuccess = 1, kReportFailure = 2 };

// What the window knows about this run.
struct InstallContext {
    std::u16string installDir;
    std::u16string launcherPath;  // of the launcher found at start-up, or empty
    bool existingInstall = false;
    int32_t gameId = 0;
    std::u16string channelId = u"0";
    bool testEdition = false;
    bool publicTest = false;
    bool international = false;
    bool hidden = false;
    bool launchAfterInstall = true;
    int autoStartOption = -1;  // -1: the window has no such control; else 0 or 1
    int32_t logEnabled = 0;
};

// What the user may change on the options page before an attempt starts;
// what start-up found (an existing installation, its launcher) stays.
struct AttemptSettings {
    std::u16string installDir;
    int32_t gameId = 0;
    int autoStartOption = -1;  // as in InstallContext
};

// Belongs to the user-interface thread: every public member is called there
// (window messages and timers, the controller's reports). It owns the
// controller and the installation worker. The worker reads what CalcMd5 set
// before starting it, shares only the atomics below, and reaches the window
// through its any-thread calls.
class CInstallFlow : public IGameEventListener {
public:
    CInstallFlow(IInstallWindow& window, InstallContext context);
    ~CInstallFlow() override;
    CInstallFlow(const CInstallFlow&) = delete;
    CInstallFlow& operator=(const CInstallFlow&) = delete;

    const InstallContext& Context() const { return m_context; }
    // A fresh attempt: the old controller goes, a new one fetches the description.
    void StartUpdater();
    // The same with what the user chose on the options page.
    void StartUpdater(const AttemptSettings& settings);
    // Ends the attempt for a closing installer, at once: a running package is
    // ended and an installation that had begun is reported as not finished
    // (its record sent within a second). Nothing starts afterwards.
    void Stop();
    // The window's messages for the flow; false for any other.
    bool HandleMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    void OnTimer(platform::UINT id);
    // The tail of the window's initialisation: an existing launcher, hidden mode, -z.
    StartupAction StartupDecision(const StartupOptions& options);
    void VersionCheckReply(int32_t type, int32_t code, const std::string& body);

    void OnDownloadProgress(int64_t total, int64_t completed, int32_t speed, int32_t reserved) override;
    void OnDownloadFinished(int32_t type, int32_t code, const std::u16string& message) override;
    void OnInstallInfo(int32_t type, int32_t code, const std::u16string& version,
                       const std::u16string& md5) override;

    // The last install record said success (a retry may follow a failure).
    bool InstallSucceeded() const { return m_succeeded; }
    bool VerificationStarted() const { return m_verificationStarted; }
    Updater* CurrentUpdater() const { return m_updater.get(); }
    bool WorkerRunning() const { return m_workerRunning.load(); }
    int RetryFirings() const { return m_retryFirings; }

    bool VersionCheckRunning() const { return m_versionCommand != nullptr; }
    void SetPackageWaitLimitForTesting(uint32_t limitMs) { m_packageWaitLimitMs = limitMs; }

private:
    void ReportConnectionError(int line, InstallBox box, const std::u16string& codeText);
    void SendResult(bool success);
    // Closes the window once the install records have left (or after a bound).
    void CloseWhenSent(platform::UINT_PTR result);
    void DrainStatistics();
    void SendStatisticsBefore(std::chrono::steady_clock::time_point deadline);
    void OnRetryTimer();
    void AdvanceInstallTicks();
    // Hands the window the figures to draw.
    void RedrawProgress();
    void CalcMd5();
    void OnPackageDamaged();
    void PostFailure(int32_t type, int32_t code);
    void OnInstallFailed(int32_t type, int32_t code);
    void JoinWorker();
    StartupAction SilentStartup(const StartupOptions& options);
    void StartVersionCheck();
    void StopVersionCheck();
    static void OnVersionReply(void* flow, const std::string& body, int32_t type, int32_t code);
    // Installation worker thread.
    void WorkerMain();
    bool PackageMatches(platform::FileHandle package);
    // The package started from the handle it was verified through, then the rest.
    PackageRun StartInstallExe(platform::FileHandle package);
    void FinishInstall(const PackageRun& run);
    void LaunchLauncher();

    IInstallWindow& m_window;  // outlives this object
    InstallContext m_context;  // set on the user-interface thread before the worker starts
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<CHttpCommand> m_versionCommand;  // user-interface thread only
    // User-interface thread only.
    std::u16string m_version;
    std::u16string m_expectedMd5;
    uint64_t m_expectedSize = 0;
    std::u16string m_packagePath;
    int64_t m_total = 0;
    int64_t m_completed = 0;
    bool m_verificationStarted = false;
    bool m_errorBoxAllowed = true;
    bool m_boxOpen = false;
    int m_retryFirings = 0;
    bool m_succeeded = false;
    uint32_t m_startTick = 0;
    bool m_closePending = false;
    platform::UINT_PTR m_closeResult = 0;
    int m_drainFirings = 0;
    uint32_t m_packageWaitLimitMs = kPackageWaitLimitMs;
    // Shared with the worker.
    std::atomic<int> m_installTicks{0};
    std::atomic<int> m_verifyPercent{0};
    std::atomic<int64_t> m_packageSize{0};
    std::atomic<bool> m_installFinished{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_workerRunning{false};
    // The attempt's outcome is on its way to a record (the worker posted it, or
    // the damaged package was handled).
    std::atomic<bool> m_workerReported{false};
    std::thread m_worker;
};
