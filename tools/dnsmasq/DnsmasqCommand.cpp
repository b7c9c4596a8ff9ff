#include "tools/dnsmasq/DnsmasqCommand.h"

#include <unistd.h>

std::vector<std::string> DnsmasqCommand(const std::string& address, int port) {
    std::vector<std::string> args = {"/usr/sbin/dnsmasq",
                                     "--conf-file=/dev/null",
                                     "--keep-in-foreground",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--no-poll",
                                     "--pid-file=",
                                     "--log-facility=-",
                                     "--bind-interfaces",
                                     "--listen-address=" + address,
                                     "--port=" + std::to_string(port)};
    if (::geteuid() == 0) {
        // Inside a namespace there is nobody to drop to, and a change of user
        // would clear the parent-death signal that ends dnsmasq with its owner.
        args.push_back("--user=root");
    }
    return args;
}
