// The adapter list from IP Helper (GetAdaptersAddresses) and the interface table
// from IP Helper's GetIfTable, which carries the same rows as the SNMP walk.
#include "platform/Network.h"

#include <mutex>

#include "platform/Errors.h"
#include "platform/win32/WinApi.h"

namespace platform {

namespace {
// Guards the injected answers below. It is released before the system is asked, so a slow query
// holds up no other caller.
std::mutex g_mutex;
std::optional<std::vector<AdapterAddresses>> g_adapters;
// Kept apart from g_table so that a test can inject a failure: with this set and g_table nullopt,
// GetInterfaceTable returns false.
bool g_tableOverride = false;
std::optional<std::vector<InterfaceRow>> g_table;

// Walks the linked list and keeps the IPv4 entries as dotted text, in the system's order. A null
// list gives an empty vector.
std::vector<std::string> Ipv4Addresses(const IP_ADAPTER_UNICAST_ADDRESS* address) {
    std::vector<std::string> out;
    for (; address != nullptr; address = address->Next) {
        const sockaddr* socketAddress = address->Address.lpSockaddr;
        if (socketAddress == nullptr || socketAddress->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(socketAddress);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) {
            out.emplace_back(text);
        }
    }
    return out;
}

AdapterAddresses FromNative(const IP_ADAPTER_ADDRESSES& native) {
    AdapterAddresses adapter;
    adapter.name = native.AdapterName != nullptr ? native.AdapterName : "";
    adapter.ifType = native.IfType;
    adapter.operStatusUp = native.OperStatus == IfOperStatusUp;
    // The native array has a fixed size; just the first PhysicalAddressLength bytes count, and a
    // length of 0 leaves the address empty.
    adapter.physicalAddress.assign(native.PhysicalAddress,
                                   native.PhysicalAddress + native.PhysicalAddressLength);
    adapter.ipv4 = Ipv4Addresses(native.FirstUnicastAddress);
    // Tunnels have no device behind them; other virtual adapters look like hardware here.
    adapter.isVirtual = native.IfType == IF_TYPE_TUNNEL;
    return adapter;
}
}  // namespace

// Answers from the injected list if there is one, otherwise from the system. Having no adapters is
// a success with an empty list. When the system query fails the list is empty too, and the last
// error tells why.
bool GetAdaptersAddresses(std::vector<AdapterAddresses>* adapters) {
    {
        std::lock_guard lock(g_mutex);
        if (g_adapters) {
            *adapters = *g_adapters;
            return true;
        }
    }
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    // Starting with the overflow status lets the loop make its first call.
    ULONG status = ERROR_BUFFER_OVERFLOW;
    // The list can outgrow the buffer. On overflow the call stores the size it needs in size, and
    // the next pass allocates that much; after four tries the overflow is reported as an error.
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        status = ::GetAdaptersAddresses(AF_INET, flags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    adapters->clear();
    if (status == ERROR_NO_DATA) {
        return true;
    }
    if (status != ERROR_SUCCESS) {
        // The system call returns its error instead of setting the last error, so it is passed on
        // here for callers that look there.
        SetLastError(status);
        return false;
    }
    // The nodes and the strings and addresses they point to all lie inside buffer, so FromNative
    // has to copy what it keeps before buffer goes.
    for (auto* native = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); native != nullptr;
         native = native->Next) {
        adapters->push_back(FromNative(*native));
    }
    return true;
}

bool GetInterfaceTable(std::vector<InterfaceRow>* rows) {
    {
        std::lock_guard lock(g_mutex);
        if (g_tableOverride) {
            if (!g_table) {
                return false;
            }
            *rows = *g_table;
            return true;
        }
    }
    ULONG size = 0;
    // A call without a table is expected to fail and store the needed size; any other result means
    // there is nothing to fetch.
    if (::GetIfTable(nullptr, &size, TRUE) != ERROR_INSUFFICIENT_BUFFER) {
        return false;
    }
    std::vector<unsigned char> buffer(size);
    auto* table = reinterpret_cast<MIB_IFTABLE*>(buffer.data());
    if (::GetIfTable(table, &size, TRUE) != NO_ERROR) {
        return false;
    }
    // The caller's rows are replaced only from here on, so a failed query leaves them as they
    // were.
    rows->clear();
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IFROW& native = table->table[i];
        InterfaceRow row;
        row.index = native.dwIndex;
        row.type = native.dwType;
        row.physicalAddress.assign(native.bPhysAddr, native.bPhysAddr + native.dwPhysAddrLen);
        rows->push_back(std::move(row));
    }
    return true;
}

// An empty vector is an answer too: it makes GetAdaptersAddresses succeed with no adapters.
void SetAdaptersForTesting(std::vector<AdapterAddresses> adapters) {
    std::lock_guard lock(g_mutex);
    g_adapters = std::move(adapters);
}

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
