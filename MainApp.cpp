#include "MainApp.h"

#include <optional>

#include "AppSettings.h"
#include "LanguageTexts.h"
#include "MainDlg.h"
#include "MsgBoxDlg.h"
#include "NameResolutionSetup.h"
#include "TelemetrySetup.h"
#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/download/SpeedCenter.h"
#include "commonlib/http/HttpBase.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/nettool/NetToolThread.h"
#include "commonlib/nettool/TaskReport.h"
#include "commonlib/peer/DownloadPeer.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/OptionParser.h"
#include "commonlib/util/Statistic.h"
#include "platform/Errors.h"
#include "platform/Mutex.h"
#include "platform/PathSpace.h"
#include "platform/Signals.h"
#include "skin/SkinResource.h"
#include "toolkit/Host.h"
#include "toolkit/Resource.h"

using namespace platform;

namespace {

constexpr const char16_t* kSource = u"MainApp";

// Touched on the user-interface thread only.
bool g_dispatcherStarted = false;
bool g_networkStarted = false;
UINT_PTR g_processTimerId = 0;
int32_t g_processTicks = 0;
IProcessTimerClient* g_downloadManager = nullptr;
IProcessTimerClient* g_commandManager = nullptr;

// An HTTP manager as the process timer drives it; the manager may not exist (yet).
class HttpManagerTimer : public IProcessTimerClient {
public:
    explicit HttpManagerTimer(CHttpMgr* (*manager)()) : m_manager(manager) {}
    void CheckTimeouts() override {
        if (CHttpMgr* mgr = m_manager()) {
            mgr->TimeoutCheck();
        }
    }
    void ReleaseRetryWaits() override {
        if (CHttpMgr* mgr = m_manager()) {
            mgr->RetryWaitStep();
        }
    }

private:
    CHttpMgr* (*m_manager)();
};
HttpManagerTimer g_commandHttpTimer(&CommandHttpMgr);
HttpManagerTimer g_downloadHttpTimer(&DownloadHttpMgr);
// The game id of the executable's string table, before the option i applies.
int32_t ResourceGameId() {
    return DeriveBuildFlags(LoadResString(IDS_CHANNEL), LoadResString(IDS_GAME_ID),
                            LoadResString(IDS_GAME_NAME))
        .gameId;
}

// A CDN source's report joins the download statistics batch of the next flush.
void QueueCdnReport(const ProtoValue& event) {
    CStatistic::Instance()->AddCdnEvent(event);
}

void OnTerminationSignal(int signalNumber, void* /*context*/) {
    LogEvent(LOG_INFO, __LINE__, kSource, u"signal %d: shutting down", signalNumber);
    // Without a main window the loop itself is what the signal ends.
    PostQuitMessage(0);
}

// What the entry routine has brought up, taken down in one order however it
// leaves (a second instance, a normal exit, an exception): the install attempt
// and the window, the skin archive, the services, the toolkit's back ends, the
// signal watch, and last the single-instance mutex. The window object itself
// outlives this guard.
class RunTeardown {
public:
    explicit RunTeardown(AppSettings& settings) : m_settings(settings) {}
    ~RunTeardown();
    RunTeardown(const RunTeardown&) = delete;
    RunTeardown& operator=(const RunTeardown&) = delete;

    void WindowMade(CMainDlg& window) { m_window = &window; }
    void ServicesStarted() { m_servicesStarted = true; }
    void MutexHeld(MutexHandle mutex) { m_mutex = mutex; }

private:
    AppSettings& m_settings;
    CMainDlg* m_window = nullptr;
    bool m_servicesStarted = false;
    MutexHandle m_mutex = 0;
};

RunTeardown::~RunTeardown() {
    if (m_window != nullptr) {
        // A signal ends the loop with the window still there: the install attempt
        // ends first (a running package too), then the window goes before its back end.
        m_window->EndInstallFlow();
        if (m_window->GetHWND() != nullptr && IsWindow(m_window->GetHWND())) {
            DestroyWindow(m_window->GetHWND());
        }
    }
    toolkit::resources::ReleaseArchive();
    if (m_servicesStarted) {
        MainApp::Shutdown(m_settings);
    }
    toolkit::ShutdownBackends();
    StopWatchingTerminationSignals();
    if (m_mutex != 0) {
        CloseMutex(m_mutex);
    }
}

}  // namespace

namespace MainApp {

bool Init(CMainDlg* mainWindow, AppSettings& settings) {
    settings.mainWindow = mainWindow;

    LoadSettingsFile(settings);
    if (settings.logEnabled != 0) {
        // A log that cannot be opened leaves the file logger disabled; nothing else changes.
        FileLogger::Instance()->Open(LogFilePath());
    }
    LogEvent(LOG_INFO, __LINE__, kSource, u"MainApp::Init: settings read, log %d", settings.logEnabled);
    // Resolvers, DNS port and spare addresses, before any command or download can use them.
    ApplyNameResolutionSettings(settings.config);
    CSpeedCenter::Instance()->SetLimit(settings.config.downloadLimitRate);

    ApplyStatisticsSettings(settings);

    if (!g_dispatcherStarted) {
        g_dispatcherStarted = true;
        SetMainThread();
        const bool started = CMainThreadDispatcher::Instance()->Start();
        LogEvent(started ? LOG_INFO : LOG_ERRO, __LINE__, kSource,
                 u"MainApp::Init: main-thread dispatcher %s", started ? u"started" : u"failed to start");
    }

    if (!g_networkStarted) {
        g_networkStarted = true;
        if (!settings.config.caBundle.empty()) {
            SetHttpExtraCaBundle(ToHostPath(settings.config.caBundle).value_or(std::string()));
        }
        const bool httpStarted = StartCommandHttp();
        LogEvent(httpStarted ? LOG_INFO : LOG_ERRO, __LINE__, kSource, u"MainApp::Init: command HTTP %s",
                 httpStarted ? u"started" : u"failed to start");
        if (g_commandManager == nullptr) {
            g_commandManager = &g_commandHttpTimer;
        }
        CDownloadTaskQueue* downloads = CDownloadTaskQueue::Instance();
        const bool engineStarted = downloads->StartEngine() && downloads->StartDispatcher();
        downloads->SetStatisticsFlushHook(&FlushDownloadStatistics);
        downloads->SetCdnReportHook(&QueueCdnReport);
        downloads->SetRecordCompleteHook(&CompleteTaskRecord);
        LogEvent(engineStarted ? LOG_INFO : LOG_ERRO, __LINE__, kSource, u"MainApp::Init: download engine %s",
                 engineStarted ? u"started" : u"failed to start");
        if (g_downloadManager == nullptr) {
            g_downloadManager = &g_downloadHttpTimer;
        }
        g_processTicks = 0;
        g_processTimerId = SetTimer(nullptr, 0, kProcessTimerPeriodMs, MainApp::ProcessTimer);
        LogEvent(LOG_INFO, __LINE__, kSource, u"MainApp::Init: process timer started, %u ms",
                 kProcessTimerPeriodMs);
    }

    InitDownloadLog(settings, ResourceGameId());
    LogEvent(LOG_INFO, __LINE__, kSource, u"MainApp::Init: download log ready");

    // The network-test host at its own name servers; the answer picks the download spares.
    const bool queued = StartSpareAddressLookup();
    LogEvent(queued ? LOG_INFO : LOG_WARN, __LINE__, kSource, u"MainApp::Init: network-test look-up %s",
             queued ? u"queued" : u"not started");
    return true;
}

bool Shutdown(AppSettings& settings) {
    settings.mainWindow = nullptr;
    LogEvent(LOG_INFO, __LINE__, kSource, u"MainApp::Shutdown: begin");

    ShutdownTelemetry();

    if (g_networkStarted) {
        StopCommandHttp();
        if (g_commandManager == &g_commandHttpTimer) {
            g_commandManager = nullptr;
        }
        LogEvent(LOG_INFO, __LINE__, kSource, u"MainApp::Shutdown: command HTTP stopped");
        CDownloadTaskQueue::Instance()->StopDispatcher();
        CDownloadTaskQueue::Instance()->StopEngine();
        if (g_downloadManager == &g_downloadHttpTimer) {
            g_downloadManager = nullptr;
        }
        LogEvent(LOG_INFO, __LINE__, kSource, u"MainApp::Shutdown: download engine stopped");
        KillTimer(nullptr, g_processTimerId);
        g_processTimerId = 0;
        g_networkStarted = false;
        LogEvent(LOG_INFO, __LINE__, kSource, u"MainApp::Shutdown: process timer stopped");
    }

    CMainThreadDispatcher::Instance()->Shutdown();
    LogEvent(LOG_INFO, __LINE__, kSource, u"MainApp::Shutdown: main-thread dispatcher stopped");
    return true;
}

void ProcessTimer(HWND /*hwnd*/, UINT /*message*/, UINT_PTR /*id*/, DWORD /*tickCount*/) {
    if (g_processTicks % 2 == 0) {
        if (g_downloadManager != nullptr) {
            g_downloadManager->CheckTimeouts();
        }
        if (g_commandManager != nullptr) {
            g_commandManager->CheckTimeouts();
        }
    }
    if (g_downloadManager != nullptr) {
        g_downloadManager->ReleaseRetryWaits();
    }
    if (g_commandManager != nullptr) {
        g_commandManager->ReleaseRetryWaits();
    }
    ++g_processTicks;
}

void SetProcessTimerClients(IProcessTimerClient* downloadManager, IProcessTimerClient* commandManager) {
    g_downloadManager = downloadManager;
    g_commandManager = commandManager;
}

int32_t ProcessTimerTicks() {
    return g_processTicks;
}
UINT_PTR ProcessTimerId() {
    return g_processTimerId;
}
bool DispatcherStarted() {
    return g_dispatcherStarted;
}
bool NetworkStarted() {
    return g_networkStarted;
}

}  // namespace MainApp

std::u16string SingleInstanceMutexName(bool international) {
    std::u16string name = u"xqvk_install_20170309";
    if (international) {
        name += u"_intl";
    }
    return name;
}

int InstallerMain(HINSTANCE instance, int argc, const char16_t* const* argv) {
    // Signals are watched from the start: one that arrives before the loop runs
    // waits in its pipe and ends the loop at its first turn.
    WatchTerminationSignals(OnTerminationSignal, nullptr);
    AppSettings& settings = *AppSettings::Instance();
    // The window object and the option parser outlive the teardown below.
    COptionParser parser;
    std::optional<CMainDlg> mainWindow;
    RunTeardown teardown(settings);

    // The common controls need no initialisation here: the window toolkit draws
    // every control itself.
    parser.Parse(argc, argv);
    ApplyOptions(parser, settings);

    // The window toolkit: the executable's skin resource, the shadows, and no
    // display connection at all in hidden mode.
    skin::RegisterSkinResource();
    toolkit::InitializeShadow(instance);
    if (settings.hidden) {
        toolkit::SetBackend(toolkit::Backend::Offscreen);
    }

    // The build strings, as the main window's constructor takes them.
    const BuildFlags flags = LoadBuildFlags(settings);

    const std::u16string mutexName = SingleInstanceMutexName(settings.international);
    MutexHandle mutex = CreateMutex(mutexName);
    if (mutex == 0) {
        // Whether another instance holds the name cannot be known. Refusing to start
        // would stop the installer wherever its prefix is read-only; going on risks
        // only the second instance the guard is for, so the risk is logged.
        TraceLogger::Instance()->Log(LOG_WARN, u"cannot create %s (error %u): starting without the guard",
                                     mutexName, GetLastError());
    } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseMutex(mutex);
        TraceLogger::Instance()->Log(LOG_INFO, u"another installer holds %s: exiting", mutexName);
        if (!settings.hidden) {
            // Without a display nobody could see or answer the box, and the
            // process would wait for it forever.
            if (toolkit::HasRealWindows()) {
                ShowAlreadyRunningBox(settings.international);
            } else {
                TraceLogger::Instance()->Log(LOG_INFO, u"no display: the already-running box is not shown");
            }
        }
        return 0;
    }
    teardown.MutexHeld(mutex);

    mainWindow.emplace(flags);
    teardown.WindowMade(*mainWindow);
    MainApp::Init(&*mainWindow, settings);
    teardown.ServicesStarted();

    ChooseLanguageAndLoadTexts();
    // Created hidden and centred; the start-up decision shows it, keeps it hidden
    // or starts a silent install (hidden mode draws off-screen and never shows it).
    // Its final message posts the quit that ends the loop.
    if (mainWindow->Create(nullptr, flags.gameName, WS_POPUP, 0) != nullptr) {
        mainWindow->CenterWindow();
        mainWindow->StartupDecision();
    } else {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"the main window could not be created");
        PostQuitMessage(1);
    }

    MSG msg;
    while (GetMessage(&msg) != 0) {
        DispatchMessage(&msg);
    }
    int exitCode = static_cast<int>(msg.wParam);
    // The window closes with the same result after a silent install whether it
    // worked or not; whoever started it silently learns the outcome from the code.
    if (settings.hidden && exitCode == 0 && !mainWindow->InstallSucceeded()) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"hidden mode: no install succeeded, exit code 1");
        exitCode = 1;
    }
    return exitCode;
}
