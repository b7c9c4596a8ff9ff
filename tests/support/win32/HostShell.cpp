// Host commands from a Windows program under Wine. Wine starts a Unix program named
// by a DOS path (Z:\bin\sh) with the command line split as Windows splits it, but
// the handle it returns can neither be waited on nor give an exit status: the shell
// writes its status into a file that is looked at until it appears.
#include "tests/support/HostShell.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/CodePage.h"

namespace fs = std::filesystem;

namespace {

std::wstring Wide(const std::string& utf8) {
    const std::u16string wide = platform::Utf8ToUtf16(utf8);
    return std::wstring(wide.begin(), wide.end());
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Wine's own conversions between its DOS paths and the host's; the caller frees
// what they return from the process heap.
std::string UnixPathOf(const std::wstring& dosPath) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    static const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) {
        return {};
    }
    char* unix = toUnix(dosPath.c_str());
    std::string path = unix != nullptr ? unix : "";
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return path;
}

std::wstring DosPathOf(const char* unixPath) {
    using ToDos = WCHAR*(CDECL*)(LPCSTR);
    static const auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (toDos == nullptr) {
        return {};
    }
    WCHAR* dos = toDos(unixPath);
    std::wstring path = dos != nullptr ? dos : L"";
    ::HeapFree(::GetProcessHeap(), 0, dos);
    return path;
}

fs::path MakeRunFolder() {
    static std::atomic<int> counter{0};
    const fs::path folder =
        fs::temp_directory_path() / ("vkshell." + std::to_string(::GetCurrentProcessId()) + "." +
                                     std::to_string(counter++) + "." + std::to_string(::GetTickCount64()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    return ec ? fs::path() : folder;
}

}  // namespace

HostShellRun RunHostShell(const std::string& script, int limitMs) {
    HostShellRun run;
    const fs::path folder = MakeRunFolder();
    const std::wstring shell = DosPathOf("/bin/sh");
    if (folder.empty() || shell.empty()) {
        return run;
    }
    const std::string hostFolder = UnixPathOf(folder.wstring());
    // The shell holds no handle of ours: what it starts and leaves running must not
    // keep the test's output open.
    std::ofstream(folder / "run.sh", std::ios::binary) << "exec </dev/null >/dev/null 2>&1\n"
                                                       << "cd " << ShellQuoted(hostFolder) << " || exit 1\n"
                                                       << "( " << script << "\n) >output 2>&1\n"
                                                       << "echo $? >status.new && mv status.new status\n";
    std::wstring commandLine = L"\"" + shell + L"\" \"" + Wide(hostFolder) + L"/run.sh\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &process)) {
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        std::error_code ec;
        while (!fs::exists(folder / "status", ec) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fs::exists(folder / "status", ec)) {
            run.exitCode = std::atoi(ReadFile(folder / "status").c_str());
        }
        run.output = ReadFile(folder / "output");
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return run;
}

std::string HostPathOf(const std::string& path) {
    return UnixPathOf(Wide(path));
}
