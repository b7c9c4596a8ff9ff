#pragma once
// The spare address record: where the start-up marker look-up goes, and the
// spare server addresses that downloads and the install description fall back
// to. One process-wide record, read and written on the user-interface thread
// only. Its values are deployment settings, given once at start-up.

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/util/Singleton.h"

// A marker address and the ";"-separated spare list of its region.
struct SpareRegion {
    std::u16string marker;
    std::u16string addresses;
};

struct SpareAddressValues {
    std::u16string testHostDnsServers;  // ";"-separated DNS servers of the network-test host
    std::u16string netTestHost;         // the host whose single address is a region marker
    std::u16string downloadSpares;      // ";"-separated, until a marker selects a region
    std::u16string configSpares;        // ";"-separated addresses of the configuration server
    std::vector<SpareRegion> regions;
};

class CSpareAddress : public CSingleton<CSpareAddress> {
public:
    using CSingleton<CSpareAddress>::Instance;

    void Configure(SpareAddressValues values) { m_values = std::move(values); }
    const SpareAddressValues& Values() const { return m_values; }

    const std::u16string& TestHostDnsServers() const { return m_values.testHostDnsServers; }
    const std::u16string& NetTestHost() const { return m_values.netTestHost; }
    // Handed to the download engine with every package download.
    const std::u16string& DownloadSpares() const { return m_values.downloadSpares; }
    // Given as spares to the fetch of the install description.
    const std::u16string& ConfigSpares() const { return m_values.configSpares; }
    // The region list of a marker, or null when the marker is not known.
    const std::u16string* RegionOf(const std::u16string& marker) const;
    void SetDownloadSpares(const std::u16string& spares) { m_values.downloadSpares = spares; }

private:
    friend class CSingleton<CSpareAddress>;
    CSpareAddress() = default;
    SpareAddressValues m_values;
};

// Parses one region setting, "<marker>=<address>;<address>;...". False (and
// nothing stored) when the marker or the list is missing.
bool ParseSpareRegion(const std::u16string& text, SpareRegion& region);

// The start-up marker look-up's result handler (user-interface thread): a single
// known marker address selects its region's list as the download spares.
void OnSpareDNSResult(int32_t code, void* requestId, const std::string& domain,
                      const std::string& addressList);
