/*
 * Turns SIGINT and SIGTERM into callbacks on the message loop. The signal handler writes the
 * signal number into a pipe, and the loop calls DrainSignals when the pipe becomes readable. One
 * watch exists at a time, held in the globals.
 */
#include "platform/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"
#include "platform/Message.h"

namespace platform {
namespace {

// The handler may only write to the pipe; everything else happens on the loop.
volatile sig_atomic_t g_writeFd = -1;
// Also the mark that a watch is active.
int g_readFd = -1;
TerminationHandler g_handler = nullptr;
void* g_context = nullptr;

extern "C" void OnTerminationSignal(int signalNumber) {
    // The interrupted code may be about to read errno.
    const int savedErrno = errno;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void DrainSignals(void* /*context*/, short /*revents*/) {
    unsigned char bytes[16];
    ssize_t n;
    // Ends when the non-blocking pipe is empty.
    while ((n = ::read(g_readFd, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            // Asked for each byte, since the callback may stop the watch.
            if (g_handler != nullptr) {
                g_handler(bytes[i], g_context);
            }
        }
    }
}

void SetAction(void (*action)(int)) {
    struct sigaction sa {};
    sa.sa_handler = action;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

bool WatchTerminationSignals(TerminationHandler handler, void* context) {
    StopWatchingTerminationSignals();
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    g_readFd = fds[0];
    g_writeFd = fds[1];
    g_handler = handler;
    g_context = context;
    AddLoopSource(LoopSource{g_readFd, LOOP_READABLE, DrainSignals, nullptr, nullptr});
    // Last, when pipe, callback and loop source are ready for a signal.
    SetAction(OnTerminationSignal);
    return true;
}

void StopWatchingTerminationSignals() {
    if (g_readFd < 0) {
        return;
    }
    // First, so that later signals no longer reach the pipe about to be closed.
    SetAction(SIG_DFL);
    RemoveLoopSource(g_readFd);
    const int writeFd = g_writeFd;
    g_writeFd = -1;
    ::close(writeFd);
    ::close(g_readFd);
    g_readFd = -1;
    g_handler = nullptr;
    g_context = nullptr;
}

}  // namespace platform
