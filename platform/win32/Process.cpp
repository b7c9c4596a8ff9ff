// Processes on the Windows API: CreateProcess with the command line as given,
// process handles, the Tool Help snapshot and the image name query.
#include "platform/Process.h"

#include <atomic>

#include "platform/Errors.h"
#include "platform/win32/WinApi.h"

namespace platform {

using win32::Wide;

namespace {
std::atomic<uint32_t> g_nextOpenProcessFailure{0};

HANDLE Native(ProcessHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}
}  // namespace

// The shell's own parser keeps the rules; an empty line has no words (the
// system would answer with the program's own name).
std::vector<std::u16string> CommandLineToArgv(const std::u16string& commandLine) {
    std::vector<std::u16string> words;
    if (commandLine.find_first_not_of(u" \t") == std::u16string::npos) {
        return words;
    }
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(Wide(commandLine), &count);
    if (argv == nullptr) {
        return words;
    }
    for (int i = 0; i < count; ++i) {
        words.push_back(win32::FromWide(argv[i]));
    }
    ::LocalFree(argv);
    return words;
}

// The inverse of those rules; the system has no call for it.
std::u16string QuoteArgument(const std::u16string& argument) {
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
        return argument;
    }
    std::u16string quoted = u"\"";
    size_t backslashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quotation mark are doubled and the mark escaped.
        quoted.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Before the closing mark they are doubled too.
    quoted.append(backslashes * 2, u'\\');
    quoted.push_back(u'"');
    return quoted;
}

bool CreateProcess(const std::u16string& application, const std::u16string& commandLine,
                   ProcessInformation* info) {
    std::u16string line = commandLine;  // the system may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application.empty() ? nullptr : Wide(application),
                          reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process)) {
        return false;
    }
    info->process = reinterpret_cast<ProcessHandle>(process.hProcess);
    info->thread = reinterpret_cast<ProcessHandle>(process.hThread);
    info->processId = process.dwProcessId;
    info->threadId = process.dwThreadId;
    return true;
}

// The caller's handle, without write or delete sharing, keeps every writer,
// mover and deleter away until the system has opened the image itself.
bool CreateProcessFromFile(FileHandle program, const std::u16string& application,
                           const std::u16string& commandLine, ProcessInformation* info) {
    if (!HandleIsAtPath(program, application)) {
        ::SetLastError(ERROR_FILE_INVALID);
        return false;
    }
    return CreateProcess(application, commandLine, info);
}

ProcessHandle OpenProcess(uint32_t access, uint32_t processId) {
    if (const uint32_t error = g_nextOpenProcessFailure.exchange(0); error != 0) {
        ::SetLastError(error);
        return 0;
    }
    HANDLE process = ::OpenProcess(access, FALSE, processId);
    return reinterpret_cast<ProcessHandle>(process);
}

void FailNextOpenProcessForTesting(uint32_t error) {
    g_nextOpenProcessFailure.store(error);
}

bool CloseProcessHandle(ProcessHandle handle) {
    return handle != 0 && ::CloseHandle(Native(handle)) != 0;
}

uint32_t WaitForProcess(ProcessHandle handle, uint32_t milliseconds) {
    return ::WaitForSingleObject(Native(handle), milliseconds);
}

bool GetExitCodeProcess(ProcessHandle handle, uint32_t* exitCode) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(Native(handle), &code)) {
        return false;
    }
    *exitCode = code;
    return true;
}

bool TerminateProcess(ProcessHandle handle, uint32_t exitCode) {
    return ::TerminateProcess(Native(handle), exitCode) != 0;
}

std::vector<ProcessEntry> CreateProcessSnapshot() {
    std::vector<ProcessEntry> entries;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return entries;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID, win32::FromWide(entry.szExeFile)});
    }
    ::CloseHandle(snapshot);
    return entries;
}

std::u16string GetProcessImageFileName(uint32_t processId) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        return {};
    }
    wchar_t path[32768];
    DWORD length = static_cast<DWORD>(std::size(path));
    const bool ok = ::QueryFullProcessImageNameW(process, 0, path, &length) != 0;
    ::CloseHandle(process);
    return ok ? win32::FromWide(path, length) : std::u16string();
}

}  // namespace platform
