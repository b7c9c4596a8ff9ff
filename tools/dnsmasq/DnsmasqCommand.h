#pragma once
// The command line of a dnsmasq that answers only what it is told, for the
// loopback peers of the publisher and of the name-resolution tests.

#include <string>
#include <vector>

// dnsmasq in the foreground on one address and port, with no configuration
// file, no resolv.conf and no hosts file, logging to its standard output.
// The caller appends the records it should answer (and any further option).
std::vector<std::string> DnsmasqCommand(const std::string& address, int port);
