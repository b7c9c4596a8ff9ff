/*
 * Turns a statistics record, a map of named values, into one tab-separated UTF-8 line. Builders
 * start from RecordCopy and set fields with SetEventFields and SetStatsColumn; CompleteRecord then
 * adds device attributes, time and address marker to a copy. BuildRecordLine walks the layout and
 * takes each text from FieldText, so keys outside the layout are dropped. The functions keep no
 * state between calls.
 */
#include "commonlib/logger/StatRecord.h"

#include <cmath>

#include "commonlib/util/Encoding.h"

namespace {

// A map entry's value text, or false when entries of its kind are skipped.
bool EntryText(const ProtoValue& value, std::string& text) {
    switch (value.type()) {
        case ProtoValue::String:
            text = ToUtf8(value.string());
            return true;
        case ProtoValue::Integer:
            text = std::to_string(value.integer());
            return true;
        case ProtoValue::Real: {
            // Beyond the 64-bit range (or NaN) there is no integer to truncate to.
            const double real = value.real();
            // The bound lies just below 2^63 (about 9.22e18), because casting a double outside the
            // range of int64_t is undefined. The whole entry is then skipped, key included.
            if (!std::isfinite(real) || std::fabs(real) >= 9.2e18) {
                return false;
            }
            // The cast cuts towards zero: 2.9 gives "2" and -2.9 gives "-2".
            text = std::to_string(static_cast<int64_t>(real));
            return true;
        }
        default:
            return false;
    }
}

bool IsStringOrInteger(const ProtoValue& value) {
    return value.type() == ProtoValue::String || value.type() == ProtoValue::Integer;
}

}  // namespace

std::u16string FormatRecordTime(const platform::SystemTime& time) {
    return FormatW(u"%d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour, time.minute,
                   time.second);
}

std::string MapFieldText(const ProtoValue& map) {
    std::string text;
    if (map.type() != ProtoValue::Object) {
        return text;
    }
    for (ProtoIteratorBase it(map); !it.atEnd(); it.next()) {
        std::string value;
        if (EntryText(it.value(), value)) {
            text += ToUtf8(it.key()) + ":" + value + ",";
        }
    }
    // Drops the last comma: the entries a=1 and b="x" give "a:1,b:x". The text is still empty when
    // the map had no entries or all were skipped, and pop_back on an empty string is undefined.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

std::string FieldText(const ProtoValue& value) {
    switch (value.type()) {
        case ProtoValue::String:
            return ToUtf8(value.string());
        case ProtoValue::Integer:
            return std::to_string(value.integer());
        case ProtoValue::Object:
            return MapFieldText(value);
        // A real ends up here as an empty column, although EntryText would write the same value
        // inside a map.
        default:
            return {};
    }
}

std::vector<std::string> RecordFields(const ProtoValue& record, RecordLayout layout) {
    std::vector<std::string> fields;
    fields.reserve(layout.size());
    for (const char16_t* name : layout) {
        fields.push_back(FieldText(record.get(name)));
    }
    return fields;
}

std::string BuildRecordLine(const ProtoValue& record, RecordLayout layout) {
    std::string line;
    for (const std::string& field : RecordFields(record, layout)) {
        line += field;
        line += '\t';
    }
    // Exactly one tab goes, so an empty last field survives: the fields "a" and "" become "a",
    // tab, tab and then "a", tab. With an empty layout there is nothing to drop.
    if (!line.empty()) {
        line.pop_back();
    }
    return line;
}

std::vector<std::string> SplitRecordLine(const std::string& line) {
    // Starting with one field makes an empty line give one empty text, and two tabs in a row give
    // an empty field between them.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

ProtoValue CompleteRecord(const ProtoValue& record, RecordLayout layout, const ProtoValue& deviceAttributes,
                          const platform::SystemTime& now) {
    ProtoValue completed = RecordCopy(record);
    for (const char16_t* name : layout) {
        const ProtoValue& attribute = deviceAttributes.get(name);
        // Only a null field is filled. An empty string counts as present, so the "server" "" from
        // SetEventFields is not replaced by an attribute.
        if (IsStringOrInteger(attribute) && completed.get(name).isNull()) {
            completed[name] = attribute;
        }
    }
    // Set after the loop, so it replaces an "ftime" from the record or the attributes.
    completed[u"ftime"] = FormatRecordTime(now);
    const ProtoValue& loginIp = completed.get(u"login_ip");
    const bool hasAddress = loginIp.type() == ProtoValue::String && !loginIp.string().empty();
    const ProtoValue& logName = completed.get(u"logname");
    const bool isEvent = logName.type() == ProtoValue::String && logName.string() == kEventLogName;
    if (!isEvent && !hasAddress) {
        completed[u"login_ip"] = ProtoValue(kRemoteIpMarker);
    }
    return completed;
}

ProtoValue RecordCopy(const ProtoValue& record) {
    return record.isNull() ? ProtoValue(ProtoValue::Object) : record;
}

void SetStatsColumn(ProtoValue& record, const char16_t* key, const ProtoValue& value) {
    ProtoValue& column = record[u"stats_col"];
    // Anything other than a map is discarded here, while an existing map keeps its other keys.
    if (column.type() != ProtoValue::Object) {
        column = ProtoValue(ProtoValue::Object);
    }
    column[key] = value;
}

void SetEventFields(ProtoValue& event, const char16_t* logName) {
    event[u"logname"] = ProtoValue(logName);
    event[u"platform"] = ProtoValue(u"3");
    if (event.get(u"event_type").isNull()) {
        event[u"event_type"] = ProtoValue(1);
    }
    event[u"server"] = ProtoValue(u"");
    event[u"network"] = ProtoValue(u"5");
    event[u"context"] = ProtoValue(u"");
}
