#pragma once
// Clocks, process and thread identity, and the debugger output channel.

#include <cstdint>
#include <string>

namespace platform {

// Milliseconds since the system started (wraps like the Windows tick count).
uint32_t GetTickCount();
uint64_t GetTickCount64();
uint32_t GetCurrentProcessId();
uint32_t GetCurrentThreadId();

// The debugger output channel's stand-in: standard error, only when the
// environment variable VK_TRACE is set to a non-empty value other than "0"
// (a terminal too); otherwise the text goes nowhere.
bool DebugOutputEnabled();
void OutputDebugString(const std::u16string& text);

// The folder of the system's trusted certificate authorities (hashed PEM files).
std::string SystemCertificateFolder();

}  // namespace platform
