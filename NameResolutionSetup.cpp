/*
 * Hands the name resolution settings to the parts that use them: the DNS look-up settings, the
 * network test thread and the spare address record. The two server lists differ, but both go with
 * the same port.
 */
#include "NameResolutionSetup.h"

#include <string>
#include <vector>

#include "AppSettings.h"
#include "commonlib/http/DNSThread.h"
#include "commonlib/http/SpareAddress.h"
#include "commonlib/nettool/NetToolThread.h"
#include "commonlib/util/Encoding.h"

namespace {
// Server addresses go to the sockets as ANSI text; empty pieces are no servers.
std::vector<std::string> ServerList(const std::u16string& text) {
    std::vector<std::string> servers;
    for (const std::u16string& piece : SplitList(text, true)) {
        // Trimmed before conversion, so blanks around a separator do not end up in the address.
        servers.push_back(ToAnsi(Trim(piece)));
    }
    return servers;
}
}  // namespace

void ApplyNameResolutionSettings(const SettingsFile& config) {
    // The cast keeps only the low 16 bits, so the setting has to lie within 0 to 65535.
    const auto port = static_cast<uint16_t>(config.dnsPort);
    SetDnsServerSettings({ServerList(config.publicDnsServers), port});
    CNetToolThread::Instance()->SetBuiltInServers(ServerList(config.netTestDnsServers), port);

    CSpareAddress::Instance()->Configure(SpareAddressesFromSettings(config));
}
