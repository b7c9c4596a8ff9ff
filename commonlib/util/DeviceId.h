#pragma once
// The machine's identity for statistics and logs: the hardware address of a
// network adapter as twelve lower-case hex digits ("00e04c6812ab").

#include <string>

// Computed once and cached, even when empty; only a failure to open the
// interface table leaves nothing cached, so a later call tries again. Always
// the adapter list (GetMacByAdapters), whatever the system's version.
std::u16string GetDeviceId();
// The first adapter that is up, not loopback, and has a hardware address,
// skipping virtual ones (no device behind them) when a physical one
// qualifies; else the interface table's answer.
std::u16string GetMacByAdapters();
// The last Ethernet interface of the interface table with a usable address, or empty.
std::u16string GetMacBySnmp();
// Forgets the cached identity (tests).
void ResetDeviceIdForTesting();
