/*
 * Drives an installation from the start-up decision to the launcher's start. StartUpdater creates
 * the controller, whose callbacks lead through OnDownloadFinished to CalcMd5, which starts the
 * worker. The worker verifies and runs the package, then posts its outcome; HandleMessage turns
 * those posts into records, boxes, fresh attempts or the close. The worker reads plain members
 * without a lock, so they must be set before it starts and it must be joined before they change.
 * m_stopping cuts all of this short, and closing normally goes through CloseWhenSent so that
 * queued records can leave first.
 */
#include "Updater/InstallFlow.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "AppSettings.h"
#include "Updater/DescriptionSignature.h"
#include "Updater/ExistingInstall.h"
#include "Updater/InstallReports.h"
#include "Updater/Installation.h"
#include "Updater/PackageProcess.h"
#include "Updater/Version.h"
#include "commonlib/logger/BigDataLog.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "platform/File.h"
#include "platform/System.h"

using namespace platform;

namespace {

constexpr const char16_t* kSource = u"Updater\\InstallFlow";
constexpr UINT kRetryDelayMs = 5000;
constexpr UINT kTickPeriodMs = 100;
// Counts retry firings in hidden mode, where no user can end the attempts.
constexpr int kSilentRetryLimit = 10;
// The ticks normally reach their end within seconds of the package's end; the
// launcher start must not hang on a window that stopped ticking.
constexpr uint32_t kTicksWaitLimitMs = 60000;
constexpr UINT kDrainPeriodMs = 100;
constexpr UINT kVersionCheckLimitMs = 3000;
std::atomic<UINT> g_versionCheckLimitMs{kVersionCheckLimitMs};
// A collector that does not answer must not keep the installer open.
constexpr int kDrainLimit = 100;
// Wakes a nested loop that waits for a reply.
void Heartbeat(HWND, UINT, UINT_PTR, DWORD) {}
// How long a closing installer waits for the record of an unfinished install.
constexpr auto kStopReportLimit = std::chrono::milliseconds(1000);

}  // namespace

// Read when the check starts, so a change does not affect a check already running.
void SetVersionCheckLimitForTesting(uint32_t limitMs) {
    g_versionCheckLimitMs = limitMs;
}

bool IsInstallFlowTimer(WPARAM id) {
    for (UINT timer :
         {kTimerInstallTicks, kTimerRetry, kTimerVerifyRedraw, kTimerVersionCheck, kTimerStatisticsDrain}) {
        if (id == timer) {
            return true;
        }
    }
    return false;
}

CInstallFlow::CInstallFlow(IInstallWindow& window, InstallContext context)
    : m_window(window), m_context(std::move(context)) {}

CInstallFlow::~CInstallFlow() {
    // A std::thread destroyed while still joinable ends the process; Stop joins it.
    Stop();
}

void CInstallFlow::Stop() {
    // The exchange makes a second call, such as the destructor's after an explicit Stop, do
    // nothing. The flag must be set before the join, because the worker's waits end early only
    // when they see it.
    if (m_stopping.exchange(true)) {
        return;
    }
    JoinWorker();  // the package wait sees the flag: the package is ended
    StopVersionCheck();
    if (m_updater) {
        m_updater->Stop();
    }
    // Read after the join, so the worker can no longer change it. If an outcome was already
    // posted, its own WM_INSTALL_REPORT makes the record, and sending one here too would count the
    // attempt twice.
    if (m_verificationStarted && !m_workerReported) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"installation not finished: the installer is closing");
        SendResult(false);
        SendStatisticsBefore(std::chrono::steady_clock::now() + kStopReportLimit);
    }
}

// A nested loop, bounded: the window that would run the drain timer is closing.
void CInstallFlow::SendStatisticsBefore(std::chrono::steady_clock::time_point deadline) {
    CBigDataLog* log = CBigDataLog::Instance();
    // GetMessage blocks until something arrives. This 25 ms timer wakes it, so the deadline is
    // checked even when no other message comes.
    const UINT_PTR heartbeat = SetTimer(nullptr, 0, kDrainPeriodMs / 4, &Heartbeat);
    bool quit = false;
    while ((log->HasPending() || log->IsBusy()) && std::chrono::steady_clock::now() < deadline) {
        // The queue may hold more than one batch, so a new send starts whenever the previous one
        // is done.
        if (log->HasPending() && !log->IsBusy()) {
            log->Send();
        }
        MSG msg;
        if (GetMessage(&msg) == 0) {
            quit = true;  // for the outer loop, once this one is done
            continue;
        }
        DispatchMessage(&msg);
    }
    KillTimer(nullptr, heartbeat);
    // The loop took the quit message out of the queue; posting it again lets the outer loop end as
    // well.
    if (quit) {
        PostQuitMessage(0);
    }
}

void CInstallFlow::JoinWorker() {
    // Joining a thread that was never started, or was already joined, throws.
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void CInstallFlow::StartUpdater(const AttemptSettings& settings) {
    // The worker reads these fields without a lock, so they may change only while no worker runs.
    m_context.installDir = settings.installDir;
    m_context.gameId = settings.gameId;
    m_context.autoStartOption = settings.autoStartOption;
    StartUpdater();
}

void CInstallFlow::StartUpdater() {
    if (m_updater) {
        // The old controller is stopped and destroyed before the new one exists, so two never
        // report to this object at once. For the same reason this must not be called from inside a
        // controller callback.
        m_updater->Stop();
        m_updater.reset();
    }
    // The base of the duration in the result record. A retry through OnRetryTimer keeps it, a
    // fresh attempt sets it anew.
    m_startTick = GetTickCount();
    UpdaterMode mode =
        ChooseUpdaterMode(m_context.testEdition, m_context.publicTest, m_context.international);
    m_updater = std::make_unique<Updater>(m_context.installDir, mode, this, 0);
    m_updater->CreateHelperWindow();
    // The names Windows forbids are refused here, not left to the file system:
    // Wine's makes a folder named "a:b".
    if (!IsValidInstallPath(NormalizePath(m_context.installDir)) || !CreateDirByVk(m_context.installDir)) {
        // Nothing else would ever report: the attempt fails like a package that did not install.
        LogEvent(LOG_ERRO, __LINE__, kSource, u"installation folder cannot be made: %s",
                 m_context.installDir);
        PostFailure(kOwnErrorType, kInstallFolderNotMade);
        return;
    }
    m_updater->FetchDescription();
}

bool CInstallFlow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Returning true marks the flow's own messages as handled although nothing is done. Reports
    // fall through to the switch, so an outcome posted just before the stop still gets its record.
    if (m_stopping && message != WM_INSTALL_REPORT) {
        // A closing installer opens no box and starts nothing; records still go.
        return message == WM_PACKAGE_DAMAGED || message == WM_INSTALL_FAILED || message == WM_INSTALL_RETRY ||
               message == WM_INSTALL_CLOSE;
    }
    switch (message) {
        case WM_PACKAGE_DAMAGED:
            OnPackageDamaged();
            return true;
        case WM_INSTALL_REPORT:
            if (wParam == kReportStart) {
                SendInstallStart(BuildInstallStartRecord(m_version, m_context.channelId, m_context.gameId),
                                 m_context.international);
                DrainStatistics();
            } else {
                // kReportFailure arrives here too: any value but kReportSuccess records a failure.
                SendResult(wParam == kReportSuccess);
            }
            return true;
        case WM_INSTALL_FAILED:
            OnInstallFailed(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
            return true;
        case WM_INSTALL_RETRY:
            StartUpdater();
            return true;
        case WM_INSTALL_CLOSE:
            CloseWhenSent(wParam);
            return true;
        default:
            return false;
    }
}

void CInstallFlow::OnTimer(UINT id) {
    // The drain timer goes on because records may still be queued; another timer of the flow is
    // removed the first time it fires after the stop.
    if (m_stopping && id != kTimerStatisticsDrain) {
        m_window.KillTimer(id);
        return;
    }
    switch (id) {
        case kTimerInstallTicks:
            AdvanceInstallTicks();
            break;
        case kTimerRetry:
            OnRetryTimer();
            break;
        case kTimerVerifyRedraw:
            RedrawProgress();
            break;
        case kTimerVersionCheck:
            m_window.KillTimer(kTimerVersionCheck);
            LogEvent(LOG_ERRO, 448, kSource, u"get version overtime");
            // Drops the command before the window appears, which is how OnVersionReply recognises
            // a late answer.
            StopVersionCheck();
            m_window.Show();
            break;
        case kTimerStatisticsDrain:
            // Only timer firings count, not direct calls to DrainStatistics, so the limit measures
            // time: 100 firings at 100 ms are about 10 seconds.
            ++m_drainFirings;
            DrainStatistics();
            break;
        default:
            break;
    }
}

// The order of the tests sets the priority: hidden mode comes before everything else, then a
// missing launcher, then a forced install, then an installation that needs the window. Only what
// is left goes to the version check.
StartupAction CInstallFlow::StartupDecision(const StartupOptions& options) {
    if (options.gameIdOverride != 0) {
        m_context.gameId = options.gameIdOverride;
    }
    const BuildKind build{m_context.testEdition, m_context.publicTest, m_context.international};
    ExistingLauncher existing = DetectExistingLauncher(build, m_context.installDir);
    m_context.existingInstall = existing.found;
    m_context.launcherPath = existing.launcherPath;
    // Replaces the folder from the context even when no launcher was found.
    m_context.installDir = existing.installDir;
    if (m_context.hidden) {
        return SilentStartup(options);
    }
    if (!existing.found) {
        return StartupAction::ShowWindow;
    }
    if (options.forceInstall) {
        if (!m_context.installDir.empty()) {
            m_context.installDir =
                FreshSiblingFolder(m_context.installDir, ProductFolder(build), GetCurrentProcessId());
        }
        return StartupAction::ForceInstall;
    }
    if (ExistingInstallNeedsWindow(m_context.installDir, build)) {
        return StartupAction::ShowWindow;
    }
    StartVersionCheck();
    // The answer is still open here: VersionCheckReply or timer 19 later shows the window or
    // closes it.
    return StartupAction::VersionCheck;
}

StartupAction CInstallFlow::SilentStartup(const StartupOptions& options) {
    // -1, no such control, is kept; both 0 and 1 become 0, so a hidden install does not switch the
    // option on.
    m_context.autoStartOption = m_context.autoStartOption < 0 ? -1 : 0;
    const BuildKind build{m_context.testEdition, m_context.publicTest, m_context.international};
    const std::u16string& option = options.installPathOption;
    if (!option.empty()) {
        // A folder that does not qualify still gives its last name to the default location.
        m_context.installDir = DirQualifies(option) ? option : SilentDefaultDir(GetFileName(option), build);
    } else {
        m_context.installDir = SilentDefaultDir(ProductFolder(build), build);
    }
    if (m_context.installDir.empty()) {
        SendResult(false);
        LogEvent(LOG_ERRO, 999, kSource, u"没有合适的安装目录");
        CloseWhenSent(1);
        return StartupAction::SilentClosing;
    }
    StartUpdater();
    return StartupAction::SilentInstall;
}

void CInstallFlow::StartVersionCheck() {
    // Set before the request goes out, so VersionCheckReply has a timer to kill however soon the
    // answer comes.
    m_window.SetTimer(kTimerVersionCheck, g_versionCheckLimitMs);
    const SettingsFile& config = AppSettings::Instance()->config;
    // The developer settings' description URL also redirects this check.
    const std::u16string url = config.exists && !config.updateUrl.empty()
                                   ? config.updateUrl
                                   : VersionCheckUrl(BuildKind{m_context.testEdition, m_context.publicTest,
                                                               m_context.international});
    m_versionCommand = std::make_unique<CHttpCommand>();
    m_versionCommand->SetAnswerCheck(&CheckDescriptionAnswer);  // a refused answer shows the window
    // A configured publisher key also restricts the check to HTTPS.
    m_versionCommand->SetHttpsOnly(!config.publisherKey.empty());
    m_versionCommand->GetWithAlternates(u"", url, &CInstallFlow::OnVersionReply, this, true, u"");
}

void CInstallFlow::StopVersionCheck() {
    if (m_versionCommand) {
        m_versionCommand->Stop();
        m_versionCommand.reset();
    }
}

// A static function can serve as the command's callback; `flow` is the `this` given to
// GetWithAlternates. The body comes first here but last in VersionCheckReply.
void CInstallFlow::OnVersionReply(void* flow, const std::string& body, int32_t type, int32_t code) {
    auto* self = static_cast<CInstallFlow*>(flow);
    if (self->m_versionCommand) {  // a reply after timer 19 has nobody to answer
        self->VersionCheckReply(type, code, body);
    }
}

void CInstallFlow::VersionCheckReply(int32_t type, int32_t code, const std::string& body) {
    m_window.KillTimer(kTimerVersionCheck);
    StopVersionCheck();
    // Not knowing the latest version is treated like an outdated one: the window opens and the
    // user decides.
    if (type != 0 || code != 0) {
        m_window.Show();
        return;
    }
    // A body without a readable version does not show the window; the installed launcher is
    // started as if it were current.
    if (std::optional<std::u16string> latest = ReadVersionFromBody(body)) {
        // Only a strictly older installation needs the window. An equal or newer one goes straight
        // to the launcher.
        if (CVersion::Parse(InstalledVersion(m_context.installDir)).IsOlderThan(CVersion::Parse(*latest))) {
            m_window.Show();
            return;
        }
    }
    ProcessInformation info;
    // If the launcher does not start, the window is shown, so the user is not left with nothing on
    // the screen.
    if (RunProgram(m_context.launcherPath,
                   LauncherCommandLine(m_context.launcherPath, m_context.gameId, m_context.channelId),
                   &info) != 0) {
        m_window.Show();
        return;
    }
    ClearRunLog(m_context.logEnabled);
    m_window.Close(1);
}

void CInstallFlow::SendResult(bool success) {
    // Each record overwrites the flag, so a success after a failed attempt counts as success.
    m_succeeded = success;
    // The unsigned difference stays right when the tick counter wraps: start 4294967000 and now
    // 704 give 1000 ms.
    SendInstallResult(BuildInstallResultRecord(m_context.installDir, m_context.gameId, success,
                                               GetTickCount() - m_startTick));
    DrainStatistics();
}

void CInstallFlow::CloseWhenSent(UINT_PTR result) {
    m_closePending = true;
    m_closeResult = result;
    // Gives the close its full waiting time, whatever earlier drains have used up. With nothing
    // queued, the window is closed within this very call.
    m_drainFirings = 0;
    DrainStatistics();
}

// The statistics client sends one batch at a time; a record queued while the
// previous one was on its way would wait for a send that never comes.
void CInstallFlow::DrainStatistics() {
    CBigDataLog* log = CBigDataLog::Instance();
    if (log->HasPending() && !log->IsBusy()) {
        log->Send();
    }
    // Asked again, because the Send above may have changed both answers.
    const bool idle = !log->HasPending() && !log->IsBusy();
    // Once the limit is reached the code falls through and closes even with records left.
    if (!idle && m_drainFirings < kDrainLimit) {
        m_window.SetTimer(kTimerStatisticsDrain, kDrainPeriodMs);
        return;
    }
    m_window.KillTimer(kTimerStatisticsDrain);
    if (m_closePending) {
        // Cleared before Close, so a drain that runs again during the close does not close a
        // second time.
        m_closePending = false;
        m_window.Close(m_closeResult);
    }
}

void CInstallFlow::OnInstallInfo(int32_t type, int32_t code, const std::u16string& version,
                                 const std::u16string& md5) {
    // Kept for later steps: the version goes into the start record, the digest is compared by the
    // worker.
    m_version = version;
    m_expectedMd5 = md5;
    if (type == kOwnErrorType && code == kNoSpaceForPackage) {
        PostFailure(type, code);  // asking again cannot help until the user frees space
        return;
    }
    // Type 0 needs no action here; the attempt goes on with the download callbacks.
    if (type != 0) {
        ReportConnectionError(1217, InstallBox::DescriptionError, FormatW(u"code %d type %d", code, type));
    }
}

void CInstallFlow::OnDownloadProgress(int64_t total, int64_t completed, int32_t /*speed*/,
                                      int32_t /*reserved*/) {
    m_total = total;
    m_completed = completed;
    m_errorBoxAllowed = true;
    // Data is flowing again, so the connection box is out of date. It is closed with 2, not 1,
    // because 1 would ask for a fresh attempt.
    if (m_boxOpen) {
        m_window.CloseBox(2);
    }
    RedrawProgress();
}

void CInstallFlow::OnDownloadFinished(int32_t type, int32_t code, const std::u16string& /*message*/) {
    if (type == 0 && code == 0) {
        // One of one draws a full bar even if no progress was ever reported.
        m_total = 1;
        m_completed = 1;
        RedrawProgress();
        CalcMd5();
        return;
    }
    ReportConnectionError(1161, InstallBox::ConnectionError, FormatW(u"code:%d type:%d", code, type));
}

void CInstallFlow::ReportConnectionError(int line, InstallBox box, const std::u16string& codeText) {
    SendResult(false);
    LogEvent(LOG_INFO, line, kSource, kConnectionErrorText);
    // Set before the box opens, because RunBox returns only when the box is closed. The retry
    // after 5 seconds can thus run underneath, and its first progress report closes the box.
    m_window.SetTimer(kTimerRetry, kRetryDelayMs);
    if (!m_errorBoxAllowed || m_context.hidden) {
        return;
    }
    // A retry can fail while the box is still open. That failure is recorded and sets the timer
    // again, but must not stack a second box.
    m_errorBoxAllowed = false;
    m_boxOpen = true;
    int result = m_window.RunBox(box, codeText);
    m_boxOpen = false;
    m_errorBoxAllowed = true;
    if (result == 1) {
        // Posted: this runs inside the controller's own report, which a fresh
        // attempt would delete under it.
        m_window.Post(WM_INSTALL_RETRY, 0, 0);
    }
}

void CInstallFlow::OnRetryTimer() {
    // Hidden mode only: firings 1 to 10 ask again, the 11th closes with 1. The count is not reset
    // between attempts, so the limit covers the whole run.
    if (m_context.hidden && ++m_retryFirings > kSilentRetryLimit) {
        m_window.KillTimer(kTimerRetry);
        CloseWhenSent(1);
        return;
    }
    if (m_updater) {
        // One firing for each failure: ReportConnectionError sets the timer again if the new
        // request fails too.
        m_window.KillTimer(kTimerRetry);
        // The same controller asks again; it is not replaced as it is in StartUpdater.
        if (!m_updater->DescriptionUrls().empty()) {
            m_updater->FetchDescription();
        }
    }
}

void CInstallFlow::AdvanceInstallTicks() {
    // The bar slows down as it fills: 3 a step up to 225, then 2 up to 335, then 1. Once the
    // package has finished each step is 9, so even from 0 the end at 450 is 50 steps, or 5
    // seconds, away. From 335, for example, 338 is over 337 and becomes 336.
    int ticks = m_installTicks.load() + 3;
    if (m_installFinished) {
        ticks += 6;
    } else if (ticks > 337) {
        ticks -= 2;
    } else if (ticks > 225) {
        ticks -= 1;
    }
    m_installTicks = ticks;
    // The last step is drawn too: the window draws only what it is handed.
    RedrawProgress();
    // LaunchLauncher waits for 450 and the timer stops only above it, so the timer cannot stop
    // before the wait can end.
    if (ticks > kInstallTicksEnd) {
        m_window.KillTimer(kTimerInstallTicks);
    }
}

void CInstallFlow::RedrawProgress() {
    m_window.RedrawProgress(ProgressFigures{m_total, m_completed, m_verifyPercent.load(),
                                            m_installTicks.load(), m_verificationStarted});
}

void CInstallFlow::CalcMd5() {
    // Assigning to a std::thread that is still joinable ends the process, and the old worker may
    // still be reading the fields set below.
    JoinWorker();
    m_installTicks = 0;
    m_installFinished = false;
    LogEvent(LOG_INFO, 1925, kSource, u"CalcMd5");
    m_packagePath = PackagePathIn(m_context.installDir);
    m_packageSize = GetFileSize(m_packagePath);
    m_expectedSize = m_updater ? m_updater->Description().size : 0;
    m_verifyPercent = 0;
    // From here on Stop records the attempt as unfinished unless an outcome has been reported.
    m_verificationStarted = true;
    RedrawProgress();
    LogEvent(LOG_INFO, 1934, kSource, u"file:%s, size:%lld", m_packagePath,
             static_cast<long long>(m_packageSize));
    m_window.SetInstallingLabel(true);
    // Both flags are set before the thread exists: the worker may clear or set them at once, and a
    // later write here would undo that.
    m_workerReported = false;
    m_workerRunning = true;
    m_worker = std::thread(&CInstallFlow::WorkerMain, this);
    m_window.SetTimer(kTimerVerifyRedraw, kTickPeriodMs);
}

void CInstallFlow::OnPackageDamaged() {
    // Returns soon, because after posting this message the worker only clears its running flag and
    // closes the package.
    JoinWorker();
    m_window.KillTimer(kTimerVerifyRedraw);
    // The record is made on the next line, so a Stop while the box is open must not add another.
    m_workerReported = true;
    SendResult(false);
    LogEvent(LOG_INFO, 479, kSource, u"文件已损坏，请重新下载！");
    if (m_context.hidden || m_window.RunBox(InstallBox::PackageDamaged, u"") != 1) {
        CloseWhenSent(1);
        return;
    }
    // Removed so that the fresh attempt does not begin with the damaged file in place.
    DeleteFileRetry(m_packagePath, 3);
    m_completed = 0;
    m_verificationStarted = false;
    m_window.SetInstallingLabel(false);
    RedrawProgress();
    StartUpdater();
}

// Posted: the controller may be reporting from inside itself, and a retry replaces it.
void CInstallFlow::PostFailure(int32_t type, int32_t code) {
    // The report goes first, so the record is made before the failure box holds up the handler. It
    // is also the one of the two that a stopping flow still acts on.
    m_window.Post(WM_INSTALL_REPORT, kReportFailure, 0);
    m_window.Post(WM_INSTALL_FAILED, static_cast<WPARAM>(type), code);
}

void CInstallFlow::OnInstallFailed(int32_t type, int32_t code) {
    // For failures found before the worker started, such as a folder that cannot be made, this
    // does nothing.
    JoinWorker();
    m_window.KillTimer(kTimerInstallTicks);
    const InstallBox box = type == kOwnErrorType && code == kNoSpaceForPackage ? InstallBox::NotEnoughSpace
                                                                               : InstallBox::InstallFailed;
    if (m_context.hidden || m_window.RunBox(box, FormatW(u"code:%d type:%d", code, type)) != 1) {
        CloseWhenSent(1);
        return;
    }
    m_completed = 0;
    // The next attempt is downloading again, so a Stop during it has no unfinished installation to
    // record.
    m_verificationStarted = false;
    m_window.SetInstallingLabel(false);
    RedrawProgress();
    StartUpdater();
}

// ---- installation worker -----------------------------------------------------

namespace {

// The package's handle from its check to its start, closed on every way out.
class CHeldPackage {
public:
    // A failed open is not reported here; PackageMatches refuses the invalid handle, and the
    // package is treated as damaged.
    explicit CHeldPackage(const std::u16string& path) : m_handle(OpenPackageToVerify(path)) {}
    ~CHeldPackage() { Close(); }
    // A copy would close the same handle twice.
    CHeldPackage(const CHeldPackage&) = delete;
    CHeldPackage& operator=(const CHeldPackage&) = delete;
    platform::FileHandle Handle() const { return m_handle; }
    void Close() {
        if (m_handle != platform::INVALID_FILE_HANDLE) {
            platform::CloseHandle(m_handle);
            // Marks the handle as closed, so the destructor does nothing after an early Close.
            m_handle = platform::INVALID_FILE_HANDLE;
        }
    }

private:
    platform::FileHandle m_handle;
};

}  // namespace

void CInstallFlow::WorkerMain() {
    // Held through both the check and the start, so the file that runs is the one that was read.
    CHeldPackage package(m_packagePath);
    if (!PackageMatches(package.Handle())) {
        m_window.Post(WM_PACKAGE_DAMAGED, 0, 0);  // reported there, unless the installer closes first
    } else if (!m_stopping) {
        const PackageRun run = StartInstallExe(package.Handle());
        package.Close();  // the launcher start below deletes the package
        FinishInstall(run);
    }
    m_workerRunning = false;
}

// Size and digest read through the handle that the start will use.
bool CInstallFlow::PackageMatches(platform::FileHandle package) {
    int64_t held = -1;
    if (package == platform::INVALID_FILE_HANDLE || !platform::GetFileSizeEx(package, &held) || held < 0) {
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(held);
    if (m_expectedMd5.empty()) {
        // Without a digest the size is all there is to check.
        return size == m_expectedSize;
    }
    MD5 digest;
    std::vector<unsigned char> buffer(64 * 1024);
    uint64_t done = 0;
    for (;;) {
        uint32_t read = 0;
        // A read error counts as a mismatch, since the digest would cover only part of the file.
        if (!platform::ReadFile(package, buffer.data(), static_cast<uint32_t>(buffer.size()), &read)) {
            return false;
        }
        // A successful read of no bytes is the end of the file.
        if (read == 0) {
            break;
        }
        digest.update(buffer.data(), read);
        done += read;
        if (size > 0) {
            // 65536 bytes done of 262144 give 25. The cap holds the figure at 100 should the file
            // yield more than its first reported size, and the test above avoids dividing by zero
            // for an empty file.
            m_verifyPercent = static_cast<int>(std::min<uint64_t>(done * 100 / size, 100));
        }
    }
    digest.finalize();
    // Hex digits may come in either case, so both sides are lowered before comparing.
    return ToLower(FromUtf8(digest.hex_digest())) == ToLower(m_expectedMd5);
}

PackageRun CInstallFlow::StartInstallExe(platform::FileHandle package) {
    LogEvent(LOG_INFO, 1678, kSource, u"StartInstallExe begin");
    m_window.KillTimer(kTimerVerifyRedraw);
    // Posted, not sent directly, because the record and its drain belong to the user-interface
    // thread.
    m_window.Post(WM_INSTALL_REPORT, kReportStart, 0);
    m_window.SetTimer(kTimerInstallTicks, kTickPeriodMs);
    const LauncherNames names = LauncherNamesFor(m_context.international);
    const std::u16string& dir = m_context.installDir;
    // Set by StartupDecision; the clean-up applies only where a launcher was found at start-up.
    if (m_context.existingInstall) {
        CleanUpBeforeReinstall(dir, m_context.launcherPath, names);
    }
    return RunPackage(package, m_packagePath, dir, m_packageWaitLimitMs, m_stopping);
}

void CInstallFlow::FinishInstall(const PackageRun& run) {
    const LauncherNames names = LauncherNamesFor(m_context.international);
    const std::u16string& dir = m_context.installDir;
    if (run.stopped) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"package ended: the installer is closing");
        return;  // Stop reports the attempt
    }
    // A size of 0 or more means the file exists. The package's own success is not enough: without
    // the launcher in place the install counts as failed.
    const bool launcherThere = GetFileSize(dir + u"\\" + names.exe) >= 0;
    if (!run.Succeeded() || !launcherThere) {
        LogEvent(LOG_ERRO, __LINE__, kSource,
                 u"package failed: started %d error %u exit %u timeout %d launcher %d", run.started ? 1 : 0,
                 run.startError, run.exitCode, run.timedOut ? 1 : 0, launcherThere ? 1 : 0);
        // Type 1 carries the system's error for a package that never started, type 3 what happened
        // after the start. A timeout outranks the exit code: exit code 5 gives (3, 5), and exit
        // code 0 with no launcher gives (3, 1202).
        int32_t type = run.started ? 3 : 1;
        int32_t code = !run.started   ? static_cast<int32_t>(run.startError)
                       : run.timedOut ? kPackageTimedOut
                       : run.exitCode ? static_cast<int32_t>(run.exitCode)
                                      : kPackageNoLauncher;
        // Tells Stop that the posted report will make the record.
        m_workerReported = true;
        PostFailure(type, code);
        return;
    }
    // "0" is the context's default, meaning that no channel was given, so nothing is written for
    // it.
    if (m_context.channelId != u"0") {
        WriteTgId(dir, m_context.channelId);
    }
    WritePreference(dir, m_context.autoStartOption, m_context.gameId);
    // Set before LaunchLauncher, which may wait up to a minute: a Stop during that wait must not
    // record a finished install as unfinished.
    m_workerReported = true;
    m_window.Post(WM_INSTALL_REPORT, kReportSuccess, 0);
    WriteLauncherLocation(dir, names, m_context.testEdition, m_context.hidden);
    LaunchLauncher();
    ClearRunLog(m_context.logEnabled);
    // Posted last, so the window does not begin to close before the launcher has been started and
    // the package deleted.
    m_window.Post(WM_INSTALL_CLOSE, 1, 0);
}

void CInstallFlow::LaunchLauncher() {
    // Switches AdvanceInstallTicks to its large steps, so the bar soon reaches the end this loop
    // waits for.
    m_installFinished = true;
    LogEvent(LOG_INFO, 1731, kSource, u"progress_time:%d", GetTickCount());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTicksWaitLimitMs);
    while (m_installTicks.load() < kInstallTicksEnd && !m_stopping &&
           std::chrono::steady_clock::now() < deadline) {
        // Sleeping here holds up only the worker; the timer that moves the ticks runs on the
        // user-interface thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    LogEvent(LOG_INFO, 1737, kSource, u"progress_time:%d", GetTickCount());
    if (m_context.launchAfterInstall) {
        const std::u16string launcher =
            m_context.installDir + u"\\" + LauncherNamesFor(m_context.international).exe;
        ProcessInformation info;
        // The result is not used: the install was already reported as a success, and a launcher
        // that does not start does not change that.
        RunProgram(launcher, LauncherCommandLine(launcher, m_context.gameId, m_context.channelId), &info);
    }
    // Reached only after a successful install; FinishInstall returns earlier on a failure and
    // leaves the package where it is.
    DeleteFileRetry(m_packagePath, 0);
}
