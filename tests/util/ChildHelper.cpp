// A small program the process tests start. With VK_HELPER_ARGS_OUT set it
// writes its arguments (after the program name), each ended by a NUL byte, to
// that host file and exits. Otherwise argument 1 picks a mode:
//   sleep                 sleep up to a minute (tests end it sooner)
//   exit CODE             exit with CODE
//   mutex NAME OUTFILE    write "held" and hold the named mutex, sleeping, or
//                         write "taken" and exit when another holds it, or
//                         "failed" when the mutex cannot be created
//   fds OUTFILE           write the open descriptor numbers, one per line
//   reg KEY PREFIX COUNT  write COUNT registry values PREFIX0.. under KEY
//   ini FILE PREFIX COUNT write COUNT profile keys PREFIX0.. to the Windows path FILE
//   deviceid MAJOR OUTFILE  append the device id, computed as on a system whose
//                         major version is MAJOR, as one line
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "commonlib/util/DeviceId.h"
#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/Mutex.h"
#include "platform/OsVersion.h"
#include "platform/Profile.h"
#include "platform/Registry.h"

int main(int argc, char** argv) {
    if (const char* out = std::getenv("VK_HELPER_ARGS_OUT"); out != nullptr && *out != '\0') {
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i) {
            file << argv[i] << '\0';
        }
        return file ? 0 : 1;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "exit" && argc > 2) {
        return std::atoi(argv[2]);
    }
    if (mode == "mutex" && argc > 3) {
        const bool made = platform::CreateMutex(platform::Utf8ToUtf16(argv[2])) != 0;
        const bool taken = platform::GetLastError() == platform::ERROR_ALREADY_EXISTS;
        {
            std::ofstream out(std::string(argv[3]) + ".tmp");
            out << (!made ? "failed" : taken ? "taken" : "held");
        }
        std::filesystem::rename(std::string(argv[3]) + ".tmp", argv[3]);
        if (made && !taken) {
            std::this_thread::sleep_for(std::chrono::seconds(60));
        }
        return 0;
    }
    if (mode == "fds" && argc > 2) {
        std::string list;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            list += entry.path().filename().string() + "\n";
        }
        std::ofstream(argv[2]) << list;
        return 0;
    }
    if (mode == "reg" && argc > 4) {
        const std::u16string key = platform::Utf8ToUtf16(argv[2]);
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            const std::string name = argv[3] + std::to_string(i);
            if (!platform::RegSetStringValue(key, platform::Utf8ToUtf16(name),
                                             platform::Utf8ToUtf16(std::to_string(i)))) {
                return 4;
            }
        }
        return 0;
    }
    if (mode == "ini" && argc > 4) {
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            const std::string name = argv[3] + std::to_string(i);
            if (!platform::WritePrivateProfileString(u"Keys", platform::Utf8ToUtf16(name),
                                                     platform::Utf8ToUtf16(std::to_string(i)),
                                                     platform::Utf8ToUtf16(argv[2]))) {
                return 4;
            }
        }
        return 0;
    }
    if (mode == "deviceid" && argc > 3) {
        platform::OsVersionInfo version;
        version.major = static_cast<uint32_t>(std::atoi(argv[2]));
        platform::SetOsVersionForTesting(version, version);
        std::ofstream(argv[3], std::ios::app) << platform::Utf16ToUtf8(GetDeviceId()) << "\n";
        return 0;
    }
    return 2;
}
