#pragma once
// One statistics record as the collector reads it: completing a record with
// the device attributes, the time and the remote-address marker, and writing
// its fields in the order of a layout.

#include <string>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/logger/StatLayouts.h"
#include "platform/LocalTime.h"

inline constexpr const char16_t* kEventLogName = u"d_event_hollin_5.2";
inline constexpr const char16_t* kIntlEventLogName = u"event_svpc_2.1";
inline constexpr const char16_t* kDownInstallLogName = u"c_downInstall_hollin_5.2";
// The collector puts the sender's address in place of this text.
inline constexpr const char16_t* kRemoteIpMarker = u"${remoteIp}";

// "%d-%02d-%02d %02d:%02d:%02d" of a local time.
std::u16string FormatRecordTime(const platform::SystemTime& time);

// A map's entries as "key:value," in key order without the final comma:
// strings as they are, integers in decimal, reals truncated; other kinds skipped.
std::string MapFieldText(const ProtoValue& map);
// One field as a record line writes it (UTF-8): a string as it is, an integer
// in decimal, a map as MapFieldText; anything else (missing included) is empty.
std::string FieldText(const ProtoValue& value);
// The field texts of a record in layout order, one per name.
std::vector<std::string> RecordFields(const ProtoValue& record, RecordLayout layout);
// The fields joined by one tab each: no tab at the end, no line end.
std::string BuildRecordLine(const ProtoValue& record, RecordLayout layout);
// A record line split back at its tabs (one field more than tabs).
std::vector<std::string> SplitRecordLine(const std::string& line);

// A copy of a record for a builder to fill: a map as it is, null as an empty map.
ProtoValue RecordCopy(const ProtoValue& record);
// Sets "stats_col"[key], making "stats_col" a map first when it is something else.
void SetStatsColumn(ProtoValue& record, const char16_t* key, const ProtoValue& value);
// The fields every event builder sets: "logname", "platform" "3", "event_type"
// 1 when absent, "server" "", "network" "5" and "context" "".
void SetEventFields(ProtoValue& event, const char16_t* logName);

// A copy of the record (a map, or null for an empty one) completed for sending:
// device attributes (strings and integers) fill the layout's fields the record
// lacks; "ftime" is `now`; "login_ip" becomes the remote-address marker when it
// is not a non-empty string, except in records of the event log name.
ProtoValue CompleteRecord(const ProtoValue& record, RecordLayout layout, const ProtoValue& deviceAttributes,
                          const platform::SystemTime& now);
