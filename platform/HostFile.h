#pragma once
// Whole-file reads and atomic replacement of host files, for the platform's own
// small stores (profile files, the registry file).

#include <optional>
#include <string>

namespace platform {

// The file's bytes; nullopt with the last error set when it cannot be read
// (a missing file included).
std::optional<std::string> ReadWholeHostFile(const std::string& hostPath);
// Writes a uniquely named temporary beside the file, syncs it and renames it over
// the file, so readers see the old or the new content, never a part. False with
// the last error set (and no temporary left) on failure.
bool ReplaceHostFileAtomically(const std::string& hostPath, const std::string& bytes, unsigned mode);

}  // namespace platform
