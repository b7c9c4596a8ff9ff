#pragma once
// The machine's network adapters, through the two paths device identity uses:
// the adapter list (IP Helper's GetAdaptersAddresses on Windows; getifaddrs
// here) and the management information base's interface table (the SNMP
// walk on Windows; /sys/class/net here).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t IF_TYPE_OTHER = 1;
inline constexpr uint32_t IF_TYPE_ETHERNET_CSMACD = 6;
inline constexpr uint32_t IF_TYPE_SOFTWARE_LOOPBACK = 24;
inline constexpr uint32_t IF_TYPE_IEEE80211 = 71;

struct AdapterAddresses {
    std::string name;
    uint32_t ifType = IF_TYPE_OTHER;
    bool operStatusUp = false;
    std::vector<uint8_t> physicalAddress;  // empty for loopback, as on Windows
    std::vector<std::string> ipv4;         // dotted addresses
    bool isVirtual = false;                // no device behind it: a bridge, veth, tunnel or dummy
};

// The adapters in interface order. On Linux every interface carries IPv4, so
// all are listed. False (last error set) when the list cannot be taken.
bool GetAdaptersAddresses(std::vector<AdapterAddresses>* adapters);

struct InterfaceRow {
    uint32_t index = 0;
    uint32_t type = IF_TYPE_OTHER;
    std::vector<uint8_t> physicalAddress;
};
// The interface table in index order. False when the table's source cannot be
// opened at all (the SNMP library failing to load on Windows).
bool GetInterfaceTable(std::vector<InterfaceRow>* rows);

// Test seams: report these instead of the host's until reset; nullopt for the
// table makes GetInterfaceTable fail.
void SetAdaptersForTesting(std::vector<AdapterAddresses> adapters);
void SetInterfaceTableForTesting(std::optional<std::vector<InterfaceRow>> rows);
void ResetNetworkForTesting();

}  // namespace platform
