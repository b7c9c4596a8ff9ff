// dnsmasq for the Windows tests: Wine cannot start the Linux dnsmasq, so a CTest
// fixture (tests/windows/dnsmasq.sh) starts it outside Wine before the tests, on a
// fixed loopback address and port serving TestZoneRecords(), and passes
// "address:port" in VKTEST_DNSMASQ_PEER (Wine keeps variables named VK_* from
// Windows programs: they are the Vulkan loader's). A test uses that one, as it is.
// Nothing here throws: a failed suite set-up would make GoogleTest skip its cases,
// so a missing peer shows up as a dnsmasq that is not running, with the reason.
#include <cstdlib>

#include "commonlib/http/DnsClient.h"
#include "tests/dns/DnsTestPeers.h"

namespace {

struct Peer {
    std::string address;
    uint16_t port = 0;  // 0: none given
    std::string text;   // the variable as it is
};

Peer FixturePeer() {
    const char* text = std::getenv("VKTEST_DNSMASQ_PEER");
    Peer peer;
    peer.text = text != nullptr ? text : "";
    const size_t colon = peer.text.rfind(':');
    uint32_t address = 0;
    if (colon != std::string::npos && platform::ParseIPv4(peer.text.substr(0, colon), address)) {
        peer.address = peer.text.substr(0, colon);
        peer.port = static_cast<uint16_t>(std::strtoul(peer.text.c_str() + colon + 1, nullptr, 10));
    }
    return peer;
}

}  // namespace

// The port is not checked on the other addresses: under Wine a socket bound to a
// loopback address holds its port on all of them, and so conflicts with dnsmasq.
// A test that needs responders beside dnsmasq on its port cannot run under Wine.
uint16_t DnsmasqPort(const std::vector<std::string>& addresses) {
    const Peer peer = FixturePeer();
    // Otherwise a free port, for the test's responders; Dnsmasq then says why it is not running.
    return peer.port != 0 && addresses.at(0) == peer.address ? peer.port : FreeUdpPort(addresses);
}

Dnsmasq::Dnsmasq(const std::string& address, uint16_t port, const std::vector<std::string>& records) {
    const Peer peer = FixturePeer();
    if (peer.port == 0) {
        m_problem = "VKTEST_DNSMASQ_PEER is \"" + peer.text +
                    "\", not the address:port of the fixture's dnsmasq; run the test with ctest\n";
        return;
    }
    if (address != peer.address || port != peer.port) {
        m_problem = "the fixture's dnsmasq is at " + peer.text + ", not at " + address + ":" +
                    std::to_string(port) + "\n";
        return;
    }
    if (records != TestZoneRecords()) {
        m_problem = "the fixture's dnsmasq serves TestZoneRecords() only\n";
        return;
    }
    // Ready once it answers anything on its port.
    uint32_t server = 0;
    platform::ParseIPv4(address, server);
    platform::UdpSocket probe;
    probe.Open();
    uint8_t query[dns::kQueryBufferSize];
    const size_t length = dns::BuildQuery(0x4242, "ready.probe", query);
    for (int attempt = 0; attempt < 100 && !m_ready; ++attempt) {
        probe.SendTo(server, port, query, length);
        if (probe.WaitReadable(50) == platform::UdpSocket::WaitResult::kReadable) {
            uint8_t answer[512];
            m_ready = probe.ReceiveFrom(answer, sizeof answer, nullptr, nullptr) >= 0;
        }
    }
    if (!m_ready) {
        m_problem = "the fixture's dnsmasq at " + peer.text + " does not answer\n";
    }
}

Dnsmasq::~Dnsmasq() = default;

std::string Dnsmasq::Output() const {
    return m_problem;
}
