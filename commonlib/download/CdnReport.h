#pragma once
// The per-source "CDN" statistics event: what a CDN source fetched since its
// last report. Built here as a value; the statistics client takes it through the
// queue's hook and sends it with its periodic flush.

#include <cstdint>
#include <string>

#include "commonlib/core/ProtoValue.h"

// {"event_id": "CDN", "stats_col": {"download_type": 3, "download_channel": host,
//  "visit_num": requests, "download_volume": bytes}}
ProtoValue BuildCdnReport(const std::u16string& host, uint64_t requests, uint64_t bytes);
