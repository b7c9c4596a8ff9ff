/*
 * Runs the host's openssl on a file in a fresh temporary directory and returns the bytes it wrote.
 * Input and output pass through files, so they may hold any bytes without shell quoting. A
 * directory that cannot be created or a nonzero exit code gives nullopt.
 */
#include "tests/telemetry/OpensslCli.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/System.h"
#include "tests/support/HostShell.h"
#include "tests/telemetry/TelemetryTestSupport.h"

namespace {

// u8string yields char8_t, which does not convert to std::string, so the UTF-8 bytes are copied
// one by one.
std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::optional<std::string> OpensslDesEcb(const std::string& key, const std::string& input, bool decrypt) {
    namespace fs = std::filesystem;
    // Separates calls within one process; the process id and the clock separate processes and
    // later runs.
    static std::atomic<int> counter{0};
    const fs::path dir =
        fs::temp_directory_path() /
        ("vkdes." + std::to_string(platform::GetCurrentProcessId()) + "." + std::to_string(counter++) + "." +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::error_code ec;
    // Also false when the directory already exists, so leftovers are never reused.
    if (!fs::create_directories(dir, ec)) {
        return std::nullopt;
    }
    // The temporary stream is closed at the end of this statement, so the input is complete before
    // openssl opens it.
    std::ofstream(dir / "in", std::ios::binary) << input;
    // The host's openssl, also for the Windows build: an implementation independent of ours.
    const std::string at = HostPathOf(PathText(dir));
    // -K takes hex, 16 digits for an 8-byte key. Single DES lives in the legacy provider, and
    // naming one provider stops the default from loading by itself, so both are named.
    const std::string command = std::string("openssl enc -des-ecb") + (decrypt ? " -d" : "") + " -K " +
                                HexOf(key.data(), key.size(), true) +
                                " -provider legacy -provider default -in " + ShellQuoted(at + "/in") +
                                " -out " + ShellQuoted(at + "/out");
    std::optional<std::string> result;
    if (RunHostShell(command, 30000).exitCode == 0) {
        // Closed at the end of this block, before the directory is removed; Windows would not
        // delete an open file.
        std::ifstream file(dir / "out", std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        result = bytes.str();
    }
    fs::remove_all(dir, ec);
    return result;
}
