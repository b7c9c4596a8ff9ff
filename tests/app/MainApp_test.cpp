// MainApp inside the test process: the process timer's rule, and Init and
// Shutdown on a user-interface thread of the test's own.

#include "MainApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppSettings.h"
#include "TelemetrySetup.h"
#include "commonlib/thread/MainThreadTask.h"
#include "platform/PathSpace.h"
#include "platform/System.h"
#include "tests/support/LoopbackSettings.h"
#include "tests/support/TestPrefix.h"

using namespace platform;

namespace {

// Calls the static MainApp entry points directly: first the process timer's rule with recorded
// calls, then the name builders, then a whole cycle of Init, message loop and Shutdown on a thread
// with its own queue. The timer's clients and its tick count are shared by the whole process, so
// the timer test works from the count it finds and takes its clients out again at the end. Both
// recorders append to one vector, which is how the order between the two managers becomes visible
// and not just the calls of each.
class RecordingManager : public IProcessTimerClient {
public:
    RecordingManager(std::vector<std::string>* calls, std::string name)
        : m_calls(calls), m_name(std::move(name)) {}
    void CheckTimeouts() override { m_calls->push_back(m_name + ".timeouts"); }
    void ReleaseRetryWaits() override { m_calls->push_back(m_name + ".retries"); }

private:
    std::vector<std::string>* m_calls;
    std::string m_name;
};

TEST(ProcessTimer, TimeoutsEverySecondTickRetriesEveryTickDownloadsFirst) {
    std::vector<std::string> calls;
    RecordingManager downloads(&calls, "download");
    RecordingManager commands(&calls, "command");
    MainApp::SetProcessTimerClients(&downloads, &commands);
    const int32_t first = MainApp::ProcessTimerTicks();
    // The parity of the running count decides which ticks check timeouts. With an even start, loop
    // index and count agree in parity, so i = 0 and 2 are the full ticks; an odd start would shift
    // the expected list by one tick.
    ASSERT_EQ(first % 2, 0);  // no timer has ticked in this process yet
    for (int i = 0; i < 4; ++i) {
        MainApp::ProcessTimer(nullptr, WM_TIMER, 1, 0);
    }
    const std::vector<std::string> even = {"download.timeouts", "command.timeouts", "download.retries",
                                           "command.retries"};
    const std::vector<std::string> odd = {"download.retries", "command.retries"};
    std::vector<std::string> expected;
    // Four ticks give 4 + 2 + 4 + 2 = 12 calls, compared as one sequence so that order within a
    // tick counts too.
    for (int i = 0; i < 4; ++i) {
        const auto& tick = i % 2 == 0 ? even : odd;
        expected.insert(expected.end(), tick.begin(), tick.end());
    }
    EXPECT_EQ(calls, expected);
    // The recorders are locals of this test, so they must be taken out before they go; a later
    // tick in this process would otherwise call through dangling pointers.
    MainApp::SetProcessTimerClients(nullptr, nullptr);
    MainApp::ProcessTimer(nullptr, WM_TIMER, 1, 0);  // nothing to drive: only counts
    EXPECT_EQ(MainApp::ProcessTimerTicks(), first + 5);
}

TEST(MainApp, NamesOfTheMutexAndTheDownloadLogIdentity) {
    EXPECT_EQ(SingleInstanceMutexName(false), u"xqvk_install_20170309");
    EXPECT_EQ(SingleInstanceMutexName(true), u"xqvk_install_20170309_intl");
    struct Case {
        int32_t gameId;
        std::u16string product;
        std::u16string name;
    };
    // Only zero leaves the id out of both strings: -3 is written like any other id, so the rule is
    // "not zero" rather than "positive".
    const Case cases[] = {
        {0, u"1.0.2|rira_viroravori", u"rira_viroravori"},
        {249, u"1.0.2|rira_viroravori|GameId:249", u"rira_viroravori|id:249"},
        {-3, u"1.0.2|rira_viroravori|GameId:-3", u"rira_viroravori|id:-3"},
    };
    for (const Case& c : cases) {
        DownloadLogIdentity id = MakeDownloadLogIdentity(c.gameId);
        EXPECT_EQ(id.product, c.product) << c.gameId;
        EXPECT_EQ(id.name, c.name) << c.gameId;
    }
}

// The process timer's callback, as the thread timer delivers it.
bool IsProcessTimerMessage(const MSG& msg) {
    // A thread timer has no window and carries its callback in lParam, so comparing the address
    // tells this timer from other WM_TIMER messages in the same queue.
    return msg.message == WM_TIMER && msg.hwnd == nullptr &&
           msg.lParam == reinterpret_cast<LPARAM>(&MainApp::ProcessTimer);
}

class TaskFlag : public MainThreadTaskBase {
public:
    explicit TaskFlag(bool* flag) : m_flag(flag) {}
    void Run() override { *m_flag = true; }

private:
    // Borrowed: the flag has to outlive the queued task.
    bool* m_flag;
};

TEST(MainApp, InitStartsEachServiceOnceAndShutdownStopsThem) {
    TestPrefix prefix;
    SetModuleFileNameForTesting(u"C:\\vk\\vkinstaller.exe");
    std::filesystem::create_directories(prefix.Host(u"C:\\vk"));
    TestPrefix::WriteHostFile(prefix.Host(u"C:\\vk\\vkradodezudad.ini"), LoopbackSettingsText("Log=0\r\n"));

    // Queue, timer and dispatcher window belong to the thread that creates them, so everything
    // from Init to the last Shutdown stays on this one. A failed ASSERT leaves only the lambda;
    // the join and the reset after it still happen.
    std::thread([&] {
        AppSettings settings;
        auto* window = reinterpret_cast<CMainDlg*>(0x1000);  // only stored, never used
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(MainApp::Init(window, settings));
        EXPECT_EQ(settings.mainWindow, window);
        EXPECT_EQ(settings.logEnabled, 0);
        EXPECT_TRUE(MainApp::DispatcherStarted());
        EXPECT_TRUE(MainApp::NetworkStarted());
        const UINT_PTR timer = MainApp::ProcessTimerId();
        EXPECT_NE(timer, 0u);
        HWND dispatcherWindow = CMainThreadDispatcher::Instance()->Window();
        EXPECT_TRUE(IsMessageOnlyWindow(dispatcherWindow));
        EXPECT_EQ(GetWindowThreadId(dispatcherWindow), GetCurrentThreadId());

        // A worker's task reaches this thread, and the timer ticks after 500 ms.
        bool taskRan = false;
        // The join makes sure the task is posted before the loop starts. The loop ends at the
        // first process tick, so a task posted later could be missed.
        std::thread([&] { PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new TaskFlag(&taskRan))); }).join();
        // Read before anything is dispatched: the callback runs from DispatchMessage on this
        // thread, so the loop below adds exactly one tick.
        const int32_t ticks = MainApp::ProcessTimerTicks();
        MSG msg;
        while (GetMessage(&msg) != 0) {
            DispatchMessage(&msg);
            if (IsProcessTimerMessage(msg)) {
                break;
            }
        }
        // Timers run on the millisecond tick count: allow its rounding against this finer clock.
        EXPECT_GE(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(kProcessTimerPeriodMs - 2));
        EXPECT_TRUE(taskRan);
        EXPECT_EQ(MainApp::ProcessTimerTicks(), ticks + 1);

        // Started once: a second Init starts no second timer or window.
        MainApp::Init(window, settings);
        EXPECT_EQ(MainApp::ProcessTimerId(), timer);
        EXPECT_EQ(CMainThreadDispatcher::Instance()->Window(), dispatcherWindow);

        MainApp::Shutdown(settings);
        EXPECT_EQ(settings.mainWindow, nullptr);
        EXPECT_FALSE(MainApp::NetworkStarted());
        EXPECT_EQ(MainApp::ProcessTimerId(), 0u);
        EXPECT_FALSE(IsWindow(dispatcherWindow));
        // Longer than one period, so a timer that survived Shutdown would be due by now and show
        // up in the queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(kProcessTimerPeriodMs + 100));
        EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE)) << "message " << msg.message;

        // Shutdown clears only the network flag: the dispatcher is started once per process.
        MainApp::Init(window, settings);
        EXPECT_NE(MainApp::ProcessTimerId(), 0u);
        EXPECT_EQ(CMainThreadDispatcher::Instance()->Window(), nullptr);
        // The Init just above started a new timer, which needs a Shutdown of its own before the
        // thread ends.
        MainApp::Shutdown(settings);
    }).join();
    SetModuleFileNameForTesting(u"");
}

}  // namespace
