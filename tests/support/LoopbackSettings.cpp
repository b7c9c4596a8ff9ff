#include "tests/support/LoopbackSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "AppSettings.h"
#include "tests/support/TestPrefix.h"

namespace {

// Port 9 (discard) on loopback: no test peer listens there, so every request
// is refused at once and every DNS query goes unanswered on this machine.
const std::pair<const char*, const char*> kLoopbackValues[] = {
    {"BigServerUrl", "http://127.0.0.1:9"},
    {"UpdateURL", "http://127.0.0.1:9/xqradodezudad.txt"},
    {"DownloadLogUrl", "http://127.0.0.1:9/api/vk/data/rece_download_data"},
    {"ProtocolListUrl", "http://127.0.0.1:9/vk/protocol/list"},
    {"AccountUrl", "http://127.0.0.1:9"},
    {"DnsServers", "127.0.0.1"},
    {"DnsPort", "9"},
    {"NetTestHost", "localhost"},
    {"NetTestDnsServers", "127.0.0.1"},
    {"DownloadSpares", "127.0.0.1"},
    {"ConfigSpares", "127.0.0.1"},
    {"SpareRegion1", "127.0.0.2=127.0.0.1"},
    {"SpareRegion2", ""},
    {"SpareRegion3", ""},
    {"SpareRegion4", ""},
    {"SpareRegion5", ""},
};

}  // namespace

const std::vector<std::string>& AddressSettingKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        for (const auto& [key, value] : kLoopbackValues) {
            names.emplace_back(key);
        }
        return names;
    }();
    return keys;
}

std::string LoopbackSettingsText(const std::string& extraLines) {
    std::string text = "[Debug]\r\n";
    for (const auto& [key, value] : kLoopbackValues) {
        text += std::string(key) + "=" + value + "\r\n";
    }
    return text + extraLines;
}

void EnsureLoopbackSettings(const std::string& hostPath) {
    if (!std::filesystem::exists(hostPath)) {
        TestPrefix::WriteHostFile(hostPath, LoopbackSettingsText());
        return;
    }
    // A FIFO, a device or an oversized file is one the installer refuses, so a test
    // that makes one means the built-in addresses; its installer's own namespace holds
    // them. Reading such a file here would block or never end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(hostPath, error) ||
        std::filesystem::file_size(hostPath, error) > kSettingsFileLimit) {
        return;
    }
    const std::string text = TestPrefix::ReadHostFile(hostPath);
    for (const std::string& key : AddressSettingKeys()) {
        if (text.find("\n" + key + "=") == std::string::npos) {
            ADD_FAILURE() << hostPath << " leaves " << key << " at its built-in address";
        }
    }
}
