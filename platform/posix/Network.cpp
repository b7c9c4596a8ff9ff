/*
 * Lists the host's network interfaces in two forms: adapters with their IPv4 addresses, built from
 * getifaddrs, and a plain table of index, type and hardware address, built from sysfs. Both
 * queries first look, under g_mutex, for data installed by the testing setters, and go to the
 * system only when there is none. Both classify an interface through TypeFromHardware and return
 * their rows in order of interface index.
 */
#include "platform/Network.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/Errors.h"

namespace platform {

namespace {

std::mutex g_mutex;
std::optional<std::vector<AdapterAddresses>> g_adapters;
// Kept apart from g_table because an empty g_table is itself an override: it makes
// GetInterfaceTable fail. Without the flag that could not be told from having no override.
bool g_tableOverride = false;
std::optional<std::vector<InterfaceRow>> g_table;

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    // A file that cannot be opened or read leaves the line empty, which the callers turn into the
    // number 0 or an empty address.
    std::getline(in, line);
    return line;
}

// Interfaces made in software (bridges, veth pairs, tunnels) have no device link in sysfs.
bool HasDevice(const std::string& name) {
    return ::access(("/sys/class/net/" + name + "/device").c_str(), F_OK) == 0;
}

bool IsWireless(const std::string& name) {
    DIR* dir = ::opendir(("/sys/class/net/" + name + "/wireless").c_str());
    if (dir != nullptr) {
        ::closedir(dir);
        return true;
    }
    return false;
}

// The interface type as the management information base names it.
uint32_t TypeFromHardware(unsigned hardwareType, const std::string& name) {
    switch (hardwareType) {
        case ARPHRD_ETHER:
            // Wireless cards commonly report the Ethernet hardware type as well, so the wireless
            // folder in sysfs decides between the two.
            return IsWireless(name) ? IF_TYPE_IEEE80211 : IF_TYPE_ETHERNET_CSMACD;
        case ARPHRD_LOOPBACK:
            return IF_TYPE_SOFTWARE_LOOPBACK;
        case ARPHRD_IEEE80211:
            return IF_TYPE_IEEE80211;
        default:
            return IF_TYPE_OTHER;
    }
}

// "02:fc:00:00:00:01" -> bytes; empty when malformed.
std::vector<uint8_t> ParseHardwareAddress(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ':');) {
        // The check for exactly two hex digits also keeps std::stoul from throwing on bad text.
        // One bad part, as in "02:f:00", discards the whole address rather than returning a
        // partial one.
        if (part.size() != 2 || part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return {};
        }
        bytes.push_back(static_cast<uint8_t>(std::stoul(part, nullptr, 16)));
    }
    return bytes;
}

}  // namespace

bool GetAdaptersAddresses(std::vector<AdapterAddresses>* adapters) {
    {
        std::lock_guard lock(g_mutex);
        if (g_adapters) {
            *adapters = *g_adapters;
            return true;
        }
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    std::vector<std::pair<unsigned, AdapterAddresses>> found;  // interface index, adapter
    // getifaddrs yields one record per interface and address, so records are merged by name: the
    // first one creates the adapter and later ones add to it. The returned reference points into
    // found and is good only until the next new name makes the vector grow.
    auto entry = [&](const char* name) -> AdapterAddresses& {
        for (auto& f : found) {
            if (f.second.name == name) {
                return f.second;
            }
        }
        AdapterAddresses a;
        a.name = name;
        a.isVirtual = !HasDevice(a.name);
        found.emplace_back(::if_nametoindex(name), std::move(a));
        return found.back().second;
    };
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_name == nullptr) {
            continue;
        }
        AdapterAddresses& a = entry(i->ifa_name);
        // Operational status: the link is up and running.
        a.operStatusUp = (i->ifa_flags & IFF_UP) != 0 && (i->ifa_flags & IFF_RUNNING) != 0;
        // An interface can come without an address; it is still listed, with its status already
        // set above.
        if (i->ifa_addr == nullptr) {
            continue;
        }
        if (i->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            a.ifType = TypeFromHardware(ll->sll_hatype, a.name);
            if (a.ifType != IF_TYPE_SOFTWARE_LOOPBACK) {
                // sll_addr holds 8 bytes while sll_halen can state a longer address, so the copy
                // is capped to stay inside the array.
                a.physicalAddress.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, 8));
            }
        } else if (i->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) {
                a.ipv4.emplace_back(text);
            }
            // The loopback flag settles the type here too, so the result does not depend on
            // whether the packet record or the IPv4 record comes first.
            if ((i->ifa_flags & IFF_LOOPBACK) != 0) {
                a.ifType = IF_TYPE_SOFTWARE_LOOPBACK;
                a.physicalAddress.clear();
            }
        }
    }
    ::freeifaddrs(list);
    // Sorting waits until all records are merged, since moving elements earlier would invalidate
    // the references handed out by entry.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    adapters->clear();
    for (auto& f : found) {
        adapters->push_back(std::move(f.second));
    }
    return true;
}

bool GetInterfaceTable(std::vector<InterfaceRow>* rows) {
    {
        std::lock_guard lock(g_mutex);
        if (g_tableOverride) {
            if (!g_table) {
                // An override without rows plays the part of a system that has no table.
                SetLastError(ERROR_NOT_FOUND);
                return false;
            }
            *rows = *g_table;
            return true;
        }
    }
    DIR* dir = ::opendir("/sys/class/net");
    if (dir == nullptr) {
        SetLastErrorFromErrno();
        return false;
    }
    rows->clear();
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string base = "/sys/class/net/" + name + "/";
        InterfaceRow row;
        // strtoul returns 0 for an empty line, so an entry without a readable ifindex gets index 0
        // and sorts to the front.
        row.index = static_cast<uint32_t>(std::strtoul(ReadLine(base + "ifindex").c_str(), nullptr, 10));
        row.type = TypeFromHardware(
            static_cast<unsigned>(std::strtoul(ReadLine(base + "type").c_str(), nullptr, 10)), name);
        row.physicalAddress = ParseHardwareAddress(ReadLine(base + "address"));
        rows->push_back(std::move(row));
    }
    ::closedir(dir);
    std::sort(rows->begin(), rows->end(),
              [](const InterfaceRow& a, const InterfaceRow& b) { return a.index < b.index; });
    return true;
}

void SetAdaptersForTesting(std::vector<AdapterAddresses> adapters) {
    std::lock_guard lock(g_mutex);
    g_adapters = std::move(adapters);
}

// Passing nullopt makes GetInterfaceTable fail with ERROR_NOT_FOUND, while an empty vector makes
// it succeed with no rows. ResetNetworkForTesting brings back the real table.
void SetInterfaceTableForTesting(std::optional<std::vector<InterfaceRow>> rows) {
    std::lock_guard lock(g_mutex);
    g_tableOverride = true;
    g_table = std::move(rows);
}

void ResetNetworkForTesting() {
    std::lock_guard lock(g_mutex);
    g_adapters.reset();
    g_tableOverride = false;
    g_table.reset();
}

}  // namespace platform
