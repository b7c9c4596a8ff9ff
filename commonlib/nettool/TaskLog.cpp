/*
 * Keeps a task's diagnostics and converts them to and from a stored map. Save writes the four
 * collections under short keys and Load reads the same keys back, so the two must change together.
 * The completion flags and the report root are not part of the stored form and Load leaves them
 * alone. TakeForReport is the gate that lets one caller go on to the report.
 */
#include "commonlib/nettool/TaskLog.h"

#include <ctime>

#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"

namespace {

// Both branches return a reference to an existing string, so no temporary is left dangling.
const std::u16string& StringOr(const ProtoValue& value) {
    return value.type() == ProtoValue::String ? value.string() : ProtoValue::SharedString();
}

void SaveCounters(const std::map<std::u16string, int64_t>& counters, ProtoValue& target) {
    // Makes the target a fresh map, so counters from an earlier save do not linger.
    target = ProtoValue(ProtoValue::Object);
    for (const auto& [name, count] : counters) {
        target[name] = ProtoValue(count);
    }
}

void LoadCounters(const ProtoValue& stored, std::map<std::u16string, int64_t>& counters) {
    counters.clear();
    if (stored.type() != ProtoValue::Object) {
        return;
    }
    for (ProtoIteratorBase it(stored); !it.atEnd(); it.next()) {
        if (it.value().type() == ProtoValue::Integer) {
            counters[it.key()] = it.value().integer();
        }
    }
}

}  // namespace

void CTaskLog::AddLine(std::u16string_view category, std::u16string_view message) {
    lines.push_back(FormatW(u"[%s] [%s] %s", FormatTime(std::time(nullptr)), category, message));
}

void CTaskLog::Save(ProtoValue& stored) const {
    stored = ProtoValue(ProtoValue::Object);
    if (!lines.empty()) {
        // The reference points into the stored map and is used only within this block, before
        // another key is added.
        ProtoValue& tl = stored[u"tl"] = ProtoValue(ProtoValue::Array);
        for (const auto& line : lines) {
            tl.append(ProtoValue(line));
        }
    }
    if (!netRecords.empty()) {
        ProtoValue& nt = stored[u"nt"] = ProtoValue(ProtoValue::Array);
        for (const auto& record : netRecords) {
            ProtoValue entry(ProtoValue::Object);
            entry[u"time"] = ProtoValue(record.time);
            entry[u"domain"] = ProtoValue(record.domain);
            entry[u"ping"] = ProtoValue(record.ping);
            // This key differs from the member's name; Load reads it in the same spelling, and
            // existing stored records depend on it.
            entry[u"traceroot"] = ProtoValue(record.traceroute);
            entry[u"nslookup"] = ProtoValue(record.nslookup);
            nt.append(std::move(entry));
        }
    }
    if (!sourceBytes.empty()) {
        SaveCounters(sourceBytes, stored[u"ws"]);
    }
    if (!sourceTimes.empty()) {
        SaveCounters(sourceTimes, stored[u"it"]);
    }
}

void CTaskLog::Load(const ProtoValue& stored) {
    // Cleared before the type check, so loading something that is not a map leaves an empty
    // record, not the old one.
    lines.clear();
    netRecords.clear();
    sourceBytes.clear();
    sourceTimes.clear();
    if (stored.type() != ProtoValue::Object) {
        return;
    }
    if (const ProtoValue& tl = stored.get(u"tl"); tl.type() == ProtoValue::Array) {
        for (const ProtoValue& line : tl) {
            if (line.type() == ProtoValue::String) {
                lines.push_back(line.string());
            }
        }
    }
    if (const ProtoValue& nt = stored.get(u"nt"); nt.type() == ProtoValue::Array) {
        for (const ProtoValue& entry : nt) {
            if (entry.type() != ProtoValue::Object) {
                continue;
            }
            const ProtoValue& time = entry.get(u"time");
            // An entry that is a map is kept even when fields are missing: the time becomes 0 and
            // the texts empty.
            netRecords.push_back({time.type() == ProtoValue::Integer ? time.integer() : 0,
                                  StringOr(entry.get(u"domain")), StringOr(entry.get(u"ping")),
                                  StringOr(entry.get(u"traceroot")), StringOr(entry.get(u"nslookup"))});
        }
    }
    // A missing key is not a map either, so LoadCounters just leaves the counters empty.
    LoadCounters(stored.get(u"ws"), sourceBytes);
    LoadCounters(stored.get(u"it"), sourceTimes);
}

bool CTaskLog::TakeForReport() {
    // A call before completion does not use up the single yes; a later call can still get it.
    if (!completed || m_reported) {
        return false;
    }
    m_reported = true;
    return true;
}
