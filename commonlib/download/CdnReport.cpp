/*
 * Packs one CDN source's host and fetch counters into a two-level object, the event id on top and
 * the figures under stats_col.
 */
#include "commonlib/download/CdnReport.h"

namespace {
constexpr int64_t kDownloadTypeCdn = 3;
}

ProtoValue BuildCdnReport(const std::u16string& host, uint64_t requests, uint64_t bytes) {
    ProtoValue report(ProtoValue::Object);
    report[u"event_id"] = ProtoValue(std::u16string(u"CDN"));
    ProtoValue& columns = report[u"stats_col"];
    columns = ProtoValue(ProtoValue::Object);
    columns[u"download_type"] = ProtoValue(kDownloadTypeCdn);
    columns[u"download_channel"] = ProtoValue(host);
    // The counts are stored signed, so from 2^63 up they would turn negative.
    columns[u"visit_num"] = ProtoValue(static_cast<int64_t>(requests));
    columns[u"download_volume"] = ProtoValue(static_cast<int64_t>(bytes));
    return report;
}
