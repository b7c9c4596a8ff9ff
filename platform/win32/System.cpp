// Ticks, process and thread ids and the debugger output channel of Windows.
#include "platform/System.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/win32/WinApi.h"

namespace platform {

uint64_t GetTickCount64() {
    return ::GetTickCount64();
}

uint32_t GetTickCount() {
    return static_cast<uint32_t>(::GetTickCount64());
}

uint32_t GetCurrentProcessId() {
    return ::GetCurrentProcessId();
}

uint32_t GetCurrentThreadId() {
    return ::GetCurrentThreadId();
}

// Standard error gets the lines only when VK_TRACE asks for them, a console
// too; the debugger gets every line in any case.
bool DebugOutputEnabled() {
    static const bool enabled = [] {
        const char* env = std::getenv("VK_TRACE");
        if (env != nullptr && *env != '\0') {
            return std::string(env) != "0";
        }
        return false;
    }();
    return enabled;
}

void OutputDebugString(const std::u16string& text) {
    ::OutputDebugStringW(reinterpret_cast<const wchar_t*>(text.c_str()));
    if (!DebugOutputEnabled()) {
        return;
    }
    std::string bytes = Utf16ToUtf8(text);
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

// Schannel checks certificates against the system's store; there is no folder.
std::string SystemCertificateFolder() {
    return {};
}

}  // namespace platform
