#pragma once
// The two statistics events of an install attempt: install started and install
// finished, with the product table that gives the "gate" code of a game id.
// Records are built anywhere; Send* must run on the user-interface thread,
// which owns the statistics client.

#include <cstdint>
#include <string>

#include "commonlib/core/ProtoValue.h"

// The product code of a game id, "0" when the table has none.
std::u16string ProductCode(int32_t gameId);

ProtoValue BuildInstallStartRecord(const std::u16string& version, const std::u16string& channelId,
                                   int32_t gameId);
ProtoValue BuildInstallResultRecord(const std::u16string& installDir, int32_t gameId, bool success,
                                    uint32_t elapsedMs);

void SendInstallStart(const ProtoValue& record, bool international);
void SendInstallResult(const ProtoValue& record);
