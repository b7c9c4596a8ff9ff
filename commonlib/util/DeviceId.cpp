#include "commonlib/util/DeviceId.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "platform/Network.h"

namespace {

std::mutex g_mutex;
std::optional<std::u16string> g_deviceId;

std::u16string FormatMac(const std::vector<uint8_t>& a) {
    return FormatW(u"%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

// The interface-table walk; `opened` says whether the table could be read at all.
std::u16string MacBySnmp(bool* opened) {
    std::vector<platform::InterfaceRow> rows;
    *opened = platform::GetInterfaceTable(&rows);
    if (!*opened) {
        return {};
    }
    static const uint8_t kDest[] = {'D', 'E', 'S', 'T', 0};
    std::u16string result;
    for (const auto& row : rows) {
        if (row.type != platform::IF_TYPE_ETHERNET_CSMACD) {
            continue;
        }
        const auto& a = row.physicalAddress;
        if (a.size() < 6) {
            continue;  // no six-byte address to show
        }
        if (std::equal(std::begin(kDest), std::end(kDest), a.begin())) {
            continue;  // a dial-up adapter's placeholder
        }
        if (std::all_of(a.begin(), a.begin() + 6, [](uint8_t b) { return b == 0; })) {
            continue;
        }
        result = FormatMac(a);  // the last qualifying interface wins
    }
    return result;
}

std::u16string MacByAdapters(bool* snmpOpened) {
    *snmpOpened = true;
    std::vector<platform::AdapterAddresses> adapters;
    if (platform::GetAdaptersAddresses(&adapters)) {
        for (const auto& a : adapters) {
            if (a.operStatusUp && !a.physicalAddress.empty()) {
                std::vector<uint8_t> bytes = a.physicalAddress;
                bytes.resize(std::max<size_t>(bytes.size(), 6), 0);
                return FormatMac(bytes);
            }
        }
    }
    return MacBySnmp(snmpOpened);
}

}  // namespace

std::u16string GetMacBySnmp() {
    bool opened = false;
    return MacBySnmp(&opened);
}

std::u16string GetMacByAdapters() {
    bool opened = false;
    return MacByAdapters(&opened);
}

std::u16string GetDeviceId() {
    std::lock_guard lock(g_mutex);
    if (g_deviceId) {
        return *g_deviceId;
    }
    bool opened = true;
    std::u16string id = GetOSMajorVersion() < 6 ? MacBySnmp(&opened) : MacByAdapters(&opened);
    if (opened || !id.empty()) {
        g_deviceId = id;
    }
    return id;
}

void ResetDeviceIdForTesting() {
    std::lock_guard lock(g_mutex);
    g_deviceId.reset();
}
