/*
 * Answers version queries from uname and the os-release files, or from values a test has
 * installed. GetVersionEx asks for the shimmed value and RtlGetVersion for the real one; the two
 * differ only under an override, as both otherwise come from HostVersion. The override flag and
 * both values are guarded by g_mutex.
 */
#include "platform/OsVersion.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/CodePage.h"

namespace platform {

namespace {

std::mutex g_mutex;
bool g_override = false;
std::optional<OsVersionInfo> g_shimmed;
std::optional<OsVersionInfo> g_real;

// PRETTY_NAME="Debian GNU/Linux 12 (bookworm)" of os-release, unquoted.
std::u16string DistributionName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("PRETTY_NAME=")) {
                continue;
            }
            std::string value = line.substr(12);
            // The length check keeps a lone quote from being taken as both the opening and the
            // closing one. "Debian" in quotes is 8 characters, and the middle 6 are kept.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            // An empty name does not end the search; later lines and then the second file are
            // still tried.
            if (!value.empty()) {
                return Utf8ToUtf16(value);
            }
        }
    }
    return u"Linux";
}

std::optional<OsVersionInfo> HostVersion() {
    utsname uts{};
    if (::uname(&uts) != 0) {
        return std::nullopt;
    }
    OsVersionInfo info;
    info.platform = OsPlatform::Linux;
    // "6.1.0-18-amd64": the leading numbers.
    char* p = uts.release;
    // strtoul moves p past the digits it read, so each step starts where the last one stopped:
    // "6.1.0-18-amd64" gives 6, then 1, then 0, and stops at "-". A part that is not there keeps
    // the default of its field.
    info.major = static_cast<uint32_t>(std::strtoul(p, &p, 10));
    if (*p == '.') {
        info.minor = static_cast<uint32_t>(std::strtoul(p + 1, &p, 10));
    }
    if (*p == '.') {
        info.build = static_cast<uint32_t>(std::strtoul(p + 1, &p, 10));
    }
    info.productType = VER_NT_WORKSTATION;
    info.x64Processor = std::string(uts.machine) == "x86_64" || std::string(uts.machine) == "aarch64";
    // The static is set once, so the os-release files are read on the first successful call only.
    static const std::u16string name = DistributionName();
    info.name = name;
    return info;
}

std::optional<OsVersionInfo> Query(bool real) {
    {
        std::lock_guard lock(g_mutex);
        if (g_override) {
            return real ? g_real : g_shimmed;
        }
    }
    return HostVersion();
}

}  // namespace

bool GetVersionEx(OsVersionInfo* info) {
    auto v = Query(false);
    if (v) {
        *info = *v;
    }
    return v.has_value();
}

bool RtlGetVersion(OsVersionInfo* info) {
    auto v = Query(true);
    if (v) {
        *info = *v;
    }
    return v.has_value();
}

bool IsWorkstationProduct() {
    auto v = Query(true);
    // The shimmed value is used only when the real one is unavailable; with neither, the answer is
    // false.
    if (!v) {
        v = Query(false);
    }
    return v && v->productType == VER_NT_WORKSTATION;
}

// A nullopt makes the matching query fail, which is how a test simulates a system that gives no
// version.
void SetOsVersionForTesting(std::optional<OsVersionInfo> shimmed, std::optional<OsVersionInfo> real) {
    std::lock_guard lock(g_mutex);
    g_override = true;
    g_shimmed = std::move(shimmed);
    g_real = std::move(real);
}

void ResetOsVersionForTesting() {
    std::lock_guard lock(g_mutex);
    g_override = false;
    g_shimmed.reset();
    g_real.reset();
}

}  // namespace platform
