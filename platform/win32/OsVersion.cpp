// The system's version through its own queries: GetVersionEx as the
// compatibility layer shapes it, RtlGetVersion for the truth.
#include "platform/OsVersion.h"

#include <mutex>

#include "platform/win32/WinApi.h"

namespace platform {

namespace {
std::mutex g_mutex;
// Tells whether the two answers below are in force. While it is set, a nullopt in either one
// stands for a query that fails.
bool g_testing = false;
std::optional<OsVersionInfo> g_shimmed;
std::optional<OsVersionInfo> g_real;

// Shared by both version queries. The version fields come from native, but the processor and the
// R2 flag are asked of the system here, so they are the same whichever query filled native.
OsVersionInfo FromNative(const OSVERSIONINFOEXW& native) {
    OsVersionInfo info;
    info.platform =
        native.dwPlatformId == VER_PLATFORM_WIN32_NT ? OsPlatform::Win32NT : OsPlatform::Win32Windows;
    info.major = native.dwMajorVersion;
    info.minor = native.dwMinorVersion;
    info.build = native.dwBuildNumber;
    info.servicePackMajor = native.wServicePackMajor;
    info.productType = native.wProductType;
    SYSTEM_INFO system;
    ::GetNativeSystemInfo(&system);
    // The native query describes the machine even to a 32-bit process on 64-bit Windows, where
    // GetSystemInfo would report x86.
    info.x64Processor = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
    info.serverR2 = ::GetSystemMetrics(SM_SERVERR2) != 0;
    return info;
}

// The injected answer while a test has set one; nullopt when the system is asked.
std::optional<std::optional<OsVersionInfo>> Injected(bool real) {
    std::lock_guard lock(g_mutex);
    if (!g_testing) {
        return std::nullopt;
    }
    // The outer optional says that a test is in charge, the inner one holds its answer. Callers
    // must test the outer one first: an engaged outer with an empty inner is a failure, not a
    // reason to ask the system.
    return real ? g_real : g_shimmed;
}

// Turns an injected answer into the result of a query; on failure info is left untouched.
bool Answer(const std::optional<OsVersionInfo>& injected, OsVersionInfo* info) {
    if (!injected) {
        return false;
    }
    *info = *injected;
    return true;
}
}  // namespace

bool GetVersionEx(OsVersionInfo* info) {
    if (auto injected = Injected(false)) {
        return Answer(*injected, info);
    }
    OSVERSIONINFOEXW native{};
    // The size tells the system which structure it was given. It must be set before the call, and
    // the larger one is what brings the service pack and product type.
    native.dwOSVersionInfoSize = sizeof(native);
    if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&native))) {
        return false;
    }
    *info = FromNative(native);
    return true;
}

bool RtlGetVersion(OsVersionInfo* info) {
    if (auto injected = Injected(true)) {
        return Answer(*injected, info);
    }
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    // GetModuleHandle adds no reference to the library, so there is nothing to release afterwards.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto function = ntdll == nullptr ? nullptr
                                     : reinterpret_cast<RtlGetVersionFunction>(
                                           reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOEXW native{};
    native.dwOSVersionInfoSize = sizeof(native);
    // The function returns an NTSTATUS, where 0 is success, unlike the BOOL of GetVersionExW.
    if (function == nullptr || function(&native) != 0) {
        return false;
    }
    *info = FromNative(native);
    return true;
}

// With injected versions the real one decides, and the shimmed one stands in when the real is
// nullopt; if both are, the answer is false.
bool IsWorkstationProduct() {
    if (auto real = Injected(true)) {
        const std::optional<OsVersionInfo> answer = real->has_value() ? *real : *Injected(false);
        return answer.has_value() && answer->productType == VER_NT_WORKSTATION;
    }
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.wProductType = VER_NT_WORKSTATION;
    // Asks for an exact match on the product type alone, so servers and domain controllers give
    // false whatever their version numbers.
    const DWORDLONG condition = ::VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL);
    return ::VerifyVersionInfoW(&wanted, VER_PRODUCT_TYPE, condition) != 0;
}

void SetOsVersionForTesting(std::optional<OsVersionInfo> shimmed, std::optional<OsVersionInfo> real) {
    std::lock_guard lock(g_mutex);
    g_testing = true;
    g_shimmed = std::move(shimmed);
    g_real = std::move(real);
}

void ResetOsVersionForTesting() {
    std::lock_guard lock(g_mutex);
    g_testing = false;
    g_shimmed.reset();
    g_real.reset();
}

}  // namespace platform
