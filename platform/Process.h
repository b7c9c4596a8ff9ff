#pragma once
// Processes: start a program with a Windows command line (never through a
// shell), open, wait for and terminate processes, and take a snapshot of the
// running ones from /proc.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/File.h"

namespace platform {

using ProcessHandle = intptr_t;  // 0 is no handle

inline constexpr uint32_t PROCESS_TERMINATE = 0x0001;
inline constexpr uint32_t PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr uint32_t SYNCHRONIZE = 0x00100000;

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;
inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
inline constexpr uint32_t STILL_ACTIVE = 259;
// The status of a child that could not be collected.
inline constexpr uint32_t kExitCodeUnknown = 0xFFFFFFFEu;

struct ProcessInformation {
    ProcessHandle process = 0;
    ProcessHandle thread = 0;
    uint32_t processId = 0;
    uint32_t threadId = 0;
};

// The words of a command line by the Windows rules: argument 0 ends at the
// first blank, or is everything between a leading quotation mark and the next
// one; in the others, 2n backslashes before a quotation mark give n
// backslashes and the mark opens or closes a quoted part, 2n+1 give n and a
// literal mark, other backslashes are literal, and "" inside a quoted part is
// a literal mark.
std::vector<std::u16string> CommandLineToArgv(const std::u16string& commandLine);
// One argument written so that CommandLineToArgv gives it back unchanged
// (for arguments after the first).
std::u16string QuoteArgument(const std::u16string& argument);

// Starts a program, without a shell. The program is `application` (a Windows
// path) or, when that is empty, argument 0 of the command line (searched in
// PATH when it names no folder). The program receives the words of the
// command line as its arguments, argument 0 included. It inherits the
// environment, the current folder and the standard streams, and no other
// descriptor; its signal mask is cleared. False with the last error set
// (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT, ...).
// The two handles must be closed; a child whose handles are all closed is
// reaped when it ends, so it never lingers.
bool CreateProcess(const std::u16string& application, const std::u16string& commandLine,
                   ProcessInformation* info);

// Starts exactly the file `program` holds, as CreateProcess starts
// `application`, which must still name that very file (else
// ERROR_FILE_INVALID): what was read through the handle is what runs. Open it
// read-only, without following a link and without write or delete sharing, and
// keep it open until the process has started; on Windows the system then
// refuses every writer, mover and deleter of the file meanwhile, here the
// program is executed through the open file itself, whatever its name holds by
// then.
bool CreateProcessFromFile(FileHandle program, const std::u16string& application,
                           const std::u16string& commandLine, ProcessInformation* info);

// A handle to a running process, or 0 with the last error set:
// ERROR_INVALID_PARAMETER when there is no such process, ERROR_ACCESS_DENIED
// when PROCESS_TERMINATE is asked for a process this user may not signal.
ProcessHandle OpenProcess(uint32_t access, uint32_t processId);
// Test seam: the next OpenProcess call fails with this error.
void FailNextOpenProcessForTesting(uint32_t error);
bool CloseProcessHandle(ProcessHandle handle);
// WAIT_OBJECT_0 once the process has ended, WAIT_TIMEOUT, or WAIT_FAILED.
uint32_t WaitForProcess(ProcessHandle handle, uint32_t milliseconds);
// The exit code of a process this process started: STILL_ACTIVE while it runs,
// 128 + the signal number when a signal ended it. False for a handle of a
// process that is not our child.
bool GetExitCodeProcess(ProcessHandle handle, uint32_t* exitCode);
// Ends the process at once. A POSIX process cannot be given an exit code from
// outside; it ends as killed by SIGKILL.
bool TerminateProcess(ProcessHandle handle, uint32_t exitCode);

struct ProcessEntry {
    uint32_t processId = 0;
    uint32_t parentProcessId = 0;
    std::u16string exeFile;  // file name of the executable, without folder
};
// The running processes. As on Windows, the first entry is the idle process
// (id 0, "[System Process]"). Ended processes that are not yet reaped are
// not running and are left out.
std::vector<ProcessEntry> CreateProcessSnapshot();
// Full Windows path of a process's executable, or empty (last error set) when
// it cannot be read, for example for another user's process.
std::u16string GetProcessImageFileName(uint32_t processId);

}  // namespace platform
