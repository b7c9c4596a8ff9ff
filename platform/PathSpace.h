#pragma once
// The Windows path space on a POSIX host, laid out like a Wine prefix:
// <prefix>/dosdevices/<letter>: are symbolic links, one per drive. A new prefix
// gets c: -> ../drive_c and z: -> /. The prefix folder is $VK_PREFIX, else
// $XDG_DATA_HOME/vkinstaller/prefix (~/.local/share/vkinstaller/prefix).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t DRIVE_UNKNOWN = 0;
inline constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr uint32_t DRIVE_FIXED = 3;

// Host folder of the prefix; created, with its two default drives, on first use.
std::string PrefixDir();
// Forgets the cached prefix so that the next call reads VK_PREFIX again (tests).
void ResetPrefixForTesting();

// Upper-case letters of the drives that exist, in order.
std::vector<char16_t> GetDriveLetters();
// DRIVE_FIXED for an existing drive letter ("C", "C:" or "C:\..."), else DRIVE_NO_ROOT_DIR.
uint32_t GetDriveType(const std::u16string& root);
// Adds (or replaces) a drive letter pointing at a host folder.
bool DefineDrive(char16_t letter, const std::string& hostTarget);

// Free bytes available to the caller and total bytes of the drive a path names.
// Returns false with the last error set when the drive is missing.
bool GetDiskFreeSpace(const std::u16string& path, uint64_t* freeToCaller, uint64_t* totalBytes);
// Test seam: every drive reports this many free bytes until reset with nullopt.
void SetFreeSpaceOverrideForTesting(std::optional<uint64_t> freeBytes);

// "X:\a\b" -> link target of x: followed by "/a/b". "." and ".." are resolved in
// the Windows text and ".." stops at the drive's root. A rooted path without a
// drive ("\a") takes the current folder's drive and a relative path the current
// folder, as on Windows. Names keep their host bytes (see HostToUtf16). Returns
// nullopt (last error set) for a network path or a missing drive.
std::optional<std::string> ToHostPath(const std::u16string& windowsPath);
// A host path maps back to the drive whose target contains it most closely, else Z:.
std::u16string FromHostPath(const std::string& hostPath);

// Paths compared as the system resolves and compares them: dots and links
// resolved where they exist; here names keep their case and only "/" separates
// host names, on Windows either separator counts and names compare without case.
// A path that maps to nothing equals nothing.
bool SamePath(const std::u16string& a, const std::u16string& b);
// Whether `path` lies inside `folder`, at any depth (a name boundary counts).
bool PathIsInside(const std::u16string& path, const std::u16string& folder);
// Whether the system's file names differ only in case name the same file.
bool FileNamesIgnoreCase();

// Full Windows path of the running executable.
std::u16string GetModuleFileName();
// Test seam: pretend the executable is this Windows path (empty restores the real one).
void SetModuleFileNameForTesting(const std::u16string& windowsPath);

enum class SpecialFolder {
    CommonAppData,     // C:\ProgramData
    CommonDocuments,   // C:\users\Public\Documents
    PersonalDocuments  // C:\users\<user>\Documents
};
// Windows path of a special folder; created when `create` is set and it is missing.
std::u16string GetSpecialFolderPath(SpecialFolder folder, bool create);

}  // namespace platform
