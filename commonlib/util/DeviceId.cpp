#include "commonlib/util/DeviceId.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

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

// The adapter whose address names the machine: up, not loopback, and with a
// device behind it where one exists, so that bridges, veth pairs and VPN
// tunnels coming and going never change the identity.
const platform::AdapterAddresses* ChooseAdapter(const std::vector<platform::AdapterAddresses>& adapters) {
    const platform::AdapterAddresses* firstVirtual = nullptr;
    for (const auto& a : adapters) {
        if (!a.operStatusUp || a.physicalAddress.empty() || a.ifType == platform::IF_TYPE_SOFTWARE_LOOPBACK) {
            continue;
        }
        if (!a.isVirtual) {
            return &a;
        }
        if (firstVirtual == nullptr) {
            firstVirtual = &a;
        }
    }
    return firstVirtual;
}

std::u16string MacByAdapters(bool* snmpOpened) {
    *snmpOpened = true;
    std::vector<platform::AdapterAddresses> adapters;
    if (platform::GetAdaptersAddresses(&adapters)) {
        if (const platform::AdapterAddresses* chosen = ChooseAdapter(adapters)) {
            std::vector<uint8_t> bytes = chosen->physicalAddress;
            bytes.resize(std::max<size_t>(bytes.size(), 6), 0);
            return FormatMac(bytes);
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
    // Always the adapter list: the system's major version here is the kernel's,
    // which says nothing about which path suits the machine.
    std::u16string id = MacByAdapters(&opened);
    if (opened || !id.empty()) {
        g_deviceId = id;
    }
    return id;
}

void ResetDeviceIdForTesting() {
    std::lock_guard lock(g_mutex);
    g_deviceId.reset();
}
