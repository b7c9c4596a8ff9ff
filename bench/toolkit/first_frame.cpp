// Start-up to the first painted frame of the main window on a real X server,
// and the resident memory with the window shown.
//
//   vk_bench_first_frame [runs]      (DISPLAY must name an X server; first_frame.sh starts Xvfb)
//
// Each run starts a fresh process; the parent takes the time just before the
// start, the child reports the time once its first frame has reached the X
// server (after a round trip) and its resident set size at that moment.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "skin/SkinResource.h"
#include "toolkit/Resource.h"
#include "toolkit/WindowImplBase.h"

extern char** environ;

namespace {

// The steady clock counts from the same origin in every process on Linux, so the child's stamp can
// be subtracted from the parent's.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Resident set size in kB as the kernel reports it, or -1 if the status file has no such line.
long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of "VmRSS:"; atol passes over the padding and stops at the
            // unit.
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

class MainLayout : public toolkit::WindowImplBase {
public:
    std::u16string GetWindowClassName() const override { return u"InstallPackages"; }

protected:
    std::u16string GetSkinFile() override { return u"InstallPackages.xml"; }
};

// The measured process: loads the skin, shows the window, waits for its first frame and writes
// "<ns> <kB>" to the inherited pipe end. A non-zero return makes the parent give up the whole
// benchmark.
int Child(int fd) {
    skin::RegisterSkinResource();
    toolkit::SetBackend(toolkit::Backend::Native);
    if (!toolkit::resources::LoadArchiveFromResource(skin::kResourceType, skin::kResourceId)) {
        return 1;
    }
    MainLayout window;
    // An off-screen window counts as a failure too, since its frames would never reach an X
    // server.
    if (window.Create(nullptr, u"StoneAndSkyfall", platform::WS_POPUP, 0) == nullptr ||
        window.IsOffscreen()) {
        std::fprintf(stderr, "no X11 window (is DISPLAY set?)\n");
        return 1;
    }
    window.FindControl(u"vlt_install")->SetBkImage(u"file='bg1_EN.png' dest='0,0,540,315'");
    window.CenterWindow();
    window.ShowWindow(true);
    toolkit::PumpMessagesUntil([&] { return window.FramesPresented() > 0; }, 10000);
    // The round trip must come before the time is taken; otherwise the stamp could precede the
    // server's handling of the frame.
    toolkit::SyncDisplay();
    int64_t painted = NowNs();
    std::string report = std::to_string(painted) + " " + std::to_string(RssKb()) + "\n";
    if (write(fd, report.data(), report.size()) != static_cast<ssize_t>(report.size())) {
        return 1;
    }
    return 0;
}

// Nearest rank on a sorted copy. With 20 values, p = 0.5 gives 0.5 * 19 + 0.5 = 10, so v[10]; p =
// 0.9 gives 17.6, so v[17]. The list must not be empty, because size() - 1 would wrap; main makes
// at least one run.
double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        return Child(std::atoi(argv[2]));
    }
    // Text that is not a number reads as 0 and is raised to one run.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<double> ms;
    std::vector<double> rss;
    for (int i = 0; i < runs; ++i) {
        int fds[2];
        if (pipe(fds) != 0) {
            return 1;
        }
        // The child gets the descriptor's number as text. It stays valid there because pipe() sets
        // no close-on-exec flag and the spawn is given no file actions.
        std::string fd = std::to_string(fds[1]);
        char* args[] = {argv[0], const_cast<char*>("--child"), fd.data(), nullptr};
        pid_t pid = -1;
        // Taken before the spawn, so process creation and program loading are part of the figure.
        int64_t started = NowNs();
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, args, environ) != 0) {
            return 1;
        }
        // The parent's copy of the write end has to go, or the read loop below would never see end
        // of file.
        close(fds[1]);
        std::string line;
        char buf[128];
        ssize_t n;
        // Reads until the child's end closes, as the report may arrive in pieces.
        while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
            line.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        long long painted = 0;
        long kb = 0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(line.c_str(), "%lld %ld", &painted, &kb) != 2) {
            std::fprintf(stderr, "run %d failed\n", i);
            return 1;
        }
        ms.push_back(static_cast<double>(painted - started) / 1e6);
        rss.push_back(static_cast<double>(kb));
    }
    std::printf("runs: %d\n", runs);
    std::printf("start to first painted frame (ms): median %.1f  p90 %.1f  min %.1f  max %.1f\n",
                Percentile(ms, 0.5), Percentile(ms, 0.9), Percentile(ms, 0.0), Percentile(ms, 1.0));
    std::printf("resident memory with the window shown (MiB): median %.1f  max %.1f\n",
                Percentile(rss, 0.5) / 1024, Percentile(rss, 1.0) / 1024);
    return 0;
}
