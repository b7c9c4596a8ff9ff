/*
 * Supplies tick counts, process and thread ids, debug output on stderr and the certificate folder.
 */
#include "platform/System.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/CodePage.h"

namespace platform {

uint64_t GetTickCount64() {
    timespec ts{};
    // This clock goes on counting while the machine is suspended.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint32_t GetTickCount() {
    // Wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(GetTickCount64());
}

uint32_t GetCurrentProcessId() {
    return static_cast<uint32_t>(::getpid());
}

uint32_t GetCurrentThreadId() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

bool DebugOutputEnabled() {
    // Decided once per process: a non-empty VK_TRACE other than "0" turns output on; without one,
    // stderr must be a terminal.
    static const bool enabled = [] {
        const char* env = std::getenv("VK_TRACE");
        if (env != nullptr && *env != '\0') {
            return std::string(env) != "0";
        }
        return ::isatty(STDERR_FILENO) != 0;
    }();
    return enabled;
}

void OutputDebugString(const std::u16string& text) {
    if (!DebugOutputEnabled()) {
        return;
    }
    std::string bytes = Utf16ToUtf8(text);
    // Keeps messages of different threads from mixing.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

std::string SystemCertificateFolder() {
    return "/etc/ssl/certs";
}

}  // namespace platform
