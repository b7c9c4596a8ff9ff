#pragma once
// Paths, folders and files, addressed by Windows paths (UTF-16).

#include <cstdint>
#include <string>

// "/" becomes "\", runs of "\" collapse to one, one trailing "\" goes.
std::u16string NormalizePath(const std::u16string& path);
// The executable's folder without a trailing "\"; computed once.
std::u16string GetModuleDir();
std::u16string GetParentDir(const std::u16string& path);
std::u16string GetFileName(const std::u16string& path);
bool IsValidInstallPath(const std::u16string& path);
// The folder exists or could be created: its drive exists, its names are ones
// the file system takes, and nothing but folders stands along the way.
bool DirCanBeMade(const std::u16string& path);
bool DriveExists(const std::u16string& path);
// A path without a drive is taken relative to the executable's folder.
bool GetFileModifiedTime(const std::u16string& path, int64_t& unixTime);

bool CreateDirByVk(const std::u16string& path);
// The run log of this process: MakeLogFilePath for the executable's folder and the
// local time of the first call. Path and time are kept for the life of the process;
// every call makes sure the folder exists. Here rather than with the logger, which
// writes to whatever path it is given and so needs no file-system helpers.
std::u16string LogFilePath();
// `folder` must end with a separator; "\" or "/" alone is refused (returns true).
bool DeleteDirTree(const std::u16string& folder);
bool IsDirWritable(const std::u16string& path);

bool CreateBlankFile(const std::u16string& path);
bool CreateUnicodeFile(const std::u16string& path);
bool DeleteFileRetry(const std::u16string& path, int retries);
bool MoveFileRetry(const std::u16string& from, const std::u16string& to, int retries);
// -1 when the file is not found.
int64_t GetFileSize(const std::u16string& path);
bool ClearReadOnly(const std::u16string& path);
