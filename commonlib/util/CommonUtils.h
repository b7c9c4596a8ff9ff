#pragma once
// System utilities: operating-system identification, folders, auto-start,
// processes, size and time texts, the machine's address and disk space, and
// URL helpers. Failures come back as empty text, 0, false or an error code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PathSpace.h"
#include "platform/Process.h"

// The value's leading decimal number after white space, with an optional sign,
// as the C runtime's wide-string conversion reads it: 0 when there is none,
// saturated at the 32-bit limits.
int32_t DecimalToInt(std::u16string_view text);

// ---- Operating-system identification
// The true version, not the one the compatibility layer reports.
bool GetRealVersion(uint32_t& major, uint32_t& minor, uint32_t& servicePackMajor);
// True when the product type is not a workstation.
bool IsServerSystem();
// "Microsoft Windows 7", "Microsoft Windows 10 SP0", ... from the version
// numbers and product type; on Linux the distribution's name. Empty when the
// version query fails.
std::u16string GetOSName();
// The compatibility layer's numbers up to 6.1, the true ones above it; 6 when
// even the basic query fails. On Linux the kernel's major and minor numbers.
int GetOSMajorVersion();
int GetOSMinorVersion();

// ---- Folders
// Path of a special folder, created when missing, or empty.
std::u16string GetSpecialFolder(platform::SpecialFolder folder);

// ---- Auto-start (per-user "Software\Microsoft\Windows\CurrentVersion\Run")
inline constexpr const char16_t* kRunKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
bool SetRunValue(const std::u16string& name, const std::u16string& command);
// The program path of a Run value: trimmed, cut at its last space, and the part
// between the first two quotation marks when there is one. Empty when missing.
std::u16string GetRunValue(const std::u16string& name);

// ---- Processes
// Starts a program (no shell, nothing inherited but the standard streams).
// Returns 0 or the system error code; only the ids in `info` stay usable.
uint32_t RunProgram(const std::u16string& application, const std::u16string& commandLine,
                    platform::ProcessInformation* info);
// Running processes whose executable name equals `exeName` exactly.
int CountProcesses(const std::u16string& exeName);
// The processes other than this one whose executable lies under `directory`,
// paths compared as the system does (platform::PathIsInside): here a folder
// spelt in another case is another folder, on Windows the same one.
std::vector<uint32_t> FindProcessesInDirectory(const std::u16string& directory);
// The first of them, or 0.
uint32_t FindProcessInDirectory(const std::u16string& directory);
// The processes other than this one whose executable is the file `imagePath`
// (platform::SamePath: a name that differs in case is another file here).
std::vector<uint32_t> FindProcessesOfImage(const std::u16string& imagePath);
// Nothing to enable on this system; returns true.
bool EnableDebugPrivilege();
// Terminates every process whose executable name matches without case;
// returns how many matched.
int KillProcessesByName(const std::u16string& exeName);

// ---- Formatting
// Byte counts as "999 B", "0.98 KB", "1.00 MB" (spaced) or "0.98KB" (compact).
std::u16string FormatSize(uint64_t bytes, bool spaced);
// Unix time as local time "%d-%02d-%02d %02d:%02d:%02d".
std::u16string FormatTime(int64_t unixTime);

// ---- Network and disk
// The machine's first IPv4 address in dotted notation, or empty.
std::string GetLocalIPv4();
// Free bytes available to the caller on the drive of `path` ("D:..."); 0 on failure.
uint64_t GetFreeDiskSpace(const std::u16string& path);

// ---- URL helpers
// The host and port of a URL's authority: after "://" (or from the start), before the
// path, query or fragment, without user information. An IPv6 host keeps its brackets;
// `port` is 0 when none is given (or it is not a number from 1 to 65535).
struct UrlAuthority {
    std::u16string host;
    int port = 0;
};
UrlAuthority GetUrlAuthority(const std::u16string& url);
std::u16string GetUrlHost(const std::u16string& url);
// The authority's port, else 443 for HTTPS and 80 otherwise.
int GetUrlPort(const std::u16string& url);
// Longer than 5 characters and beginning with "https" (case-sensitive).
bool IsHttpsUrl(const std::u16string& url);
// The scheme is exactly "https", in any letter case: for deciding what TLS vouched for.
bool HasHttpsScheme(std::string_view url);
// All HTTPS URLs first, each group in its order; unchanged without an HTTPS URL.
void SortHttpsFirst(std::vector<std::u16string>& urls);
// Non-empty and only digits and ".".
bool IsNumericAddress(const std::u16string& text);
// A dotted IPv4 address ("1.1.1.1") or an IPv6 address without brackets.
bool IsIpAddressText(std::u16string_view text);
