// Processor time and wake-ups of the main window on a real X server: shown and
// idle on the options page, then on the progress page while the bar moves.
//
//   vk_bench_main_window_cpu [seconds]   (DISPLAY must name an X server; main_window_cpu.sh starts Xvfb)
//
// Each phase runs the installer's message loop for the given time (10 s by
// default) and reports the process's user and system time as a share of one core,
// and its wake-ups: the voluntary context switches of all its threads, each one
// sleep ended.

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "AppSettings.h"
#include "LanguageTexts.h"
#include "MainDlg.h"
#include "platform/Message.h"
#include "skin/SkinResource.h"
#include "tests/support/SampleMainWindow.h"
#include "toolkit/Resource.h"
#include "toolkit/WindowImplBase.h"

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

uint64_t VoluntarySwitches() {
    uint64_t sum = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                sum += std::strtoull(line.c_str() + 24, nullptr, 10);
            }
        }
    }
    return sum;
}

struct Phase {
    double share = 0;    // of one core
    double wakeUps = 0;  // a second
};

bool g_phaseOver = false;

void EndPhase(platform::HWND, platform::UINT, platform::UINT_PTR, platform::DWORD) {
    g_phaseOver = true;
}

// Runs the loop for `seconds` of wall time; the share of one core it used. One timer
// at the end, not a polling one: the figure is the window's, with no wake-up of ours.
Phase RunPhase(int seconds) {
    const double cpu0 = CpuSeconds();
    const uint64_t switches0 = VoluntarySwitches();
    timespec wall0{};
    clock_gettime(CLOCK_MONOTONIC, &wall0);
    g_phaseOver = false;
    platform::UINT_PTR end =
        platform::SetTimer(nullptr, 0, static_cast<platform::UINT>(seconds) * 1000, EndPhase);
    platform::MSG msg;
    while (!g_phaseOver && platform::GetMessage(&msg) != 0) {
        platform::DispatchMessage(&msg);
    }
    platform::KillTimer(nullptr, end);
    timespec wall1{};
    clock_gettime(CLOCK_MONOTONIC, &wall1);
    const double wall = static_cast<double>(wall1.tv_sec - wall0.tv_sec) +
                        static_cast<double>(wall1.tv_nsec - wall0.tv_nsec) / 1e9;
    // Less the one wake-up that ends the phase.
    const double wakeUps = static_cast<double>(VoluntarySwitches() - switches0) - 1;
    return {(CpuSeconds() - cpu0) / wall, std::max(0.0, wakeUps) / wall};
}

CMainDlg* g_window = nullptr;
int64_t g_completed = 0;

// Every 100 ms the download moves on by 0.2 %, as a steady progress report would.
void AdvanceDownload(platform::HWND, platform::UINT, platform::UINT_PTR, platform::DWORD) {
    g_completed = std::min<int64_t>(g_completed + 2, 1000);
    g_window->SetProgressFigures({1000, g_completed, 0, 0, false});
    g_window->RedrawProgress(false);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (std::getenv("DISPLAY") == nullptr || seconds <= 0) {
        std::fprintf(stderr, "usage: DISPLAY=:N vk_bench_main_window_cpu [seconds]\n");
        return 2;
    }
    toolkit::SetBackend(toolkit::Backend::Native);
    skin::RegisterSkinResource();
    setenv("LC_ALL", "en_US.UTF-8", 1);
    const std::unique_ptr<CMainDlg> created = CreateSampleMainWindow();
    if (!created) {
        std::fprintf(stderr, "the main window could not be created\n");
        return 1;
    }
    CMainDlg& window = *created;
    window.CenterWindow();
    window.ShowWindow(true);
    toolkit::PumpMessagesUntil([] { return false; }, 500);  // first frames

    const uint64_t framesIdle0 = window.FramesPresented();
    const Phase idle = RunPhase(seconds);
    const uint64_t framesIdle = window.FramesPresented() - framesIdle0;

    g_window = &window;
    window.SetInstallStarterForTesting([] {});
    window.Find<toolkit::Option>(u"opt_agree")->Selected(true);
    window.SimulateClick(u"btn_install");
    toolkit::PumpMessagesUntil([] { return false; }, 500);  // the progress page's first frames
    platform::UINT_PTR timer = platform::SetTimer(nullptr, 0, 100, AdvanceDownload);
    const uint64_t framesMoving0 = window.FramesPresented();
    const Phase moving = RunPhase(seconds);
    const uint64_t framesMoving = window.FramesPresented() - framesMoving0;
    platform::KillTimer(nullptr, timer);

    std::printf("idle options page:   %5.2f %% of a core over %d s, %llu frames, %.1f wake-ups/s\n",
                idle.share * 100, seconds, static_cast<unsigned long long>(framesIdle), idle.wakeUps);
    std::printf("moving progress bar: %5.2f %% of a core over %d s, %llu frames, %.1f wake-ups/s\n",
                moving.share * 100, seconds, static_cast<unsigned long long>(framesMoving), moving.wakeUps);
    return 0;
}
