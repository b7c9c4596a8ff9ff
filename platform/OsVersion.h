#pragma once
// The operating system's identity, in the shape of the Windows version
// queries. On Linux both queries report the host truthfully: platform Linux,
// the kernel's major, minor and patch numbers (6.1.0 for "6.1.0-18-amd64"),
// a workstation product, and the distribution's name (PRETTY_NAME of
// os-release, else "Linux"). Tests inject Windows versions through the seam.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class OsPlatform { Win32Windows, Win32NT, Linux };

inline constexpr uint8_t VER_NT_WORKSTATION = 1;
inline constexpr uint8_t VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr uint8_t VER_NT_SERVER = 3;

struct OsVersionInfo {
    OsPlatform platform = OsPlatform::Linux;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint16_t servicePackMajor = 0;
    uint8_t productType = VER_NT_WORKSTATION;
    bool x64Processor = false;  // the native processor architecture
    bool serverR2 = false;      // Windows Server 2003 R2
    std::u16string name;        // the distribution's name on Linux, else empty
};

// The version as the compatibility layer reports it (GetVersionEx). False when the query fails.
bool GetVersionEx(OsVersionInfo* info);
// The true version (RtlGetVersion). False when the routine is missing or fails.
bool RtlGetVersion(OsVersionInfo* info);
// Whether the product type compares equal to the workstation type
// (VerifyVersionInfo); false when it does not or the query fails.
bool IsWorkstationProduct();

// Test seam: the two queries report these (nullopt: that query fails) until reset.
void SetOsVersionForTesting(std::optional<OsVersionInfo> shimmed, std::optional<OsVersionInfo> real);
void ResetOsVersionForTesting();

}  // namespace platform
