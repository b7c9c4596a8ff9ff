/*
 * Stores the records posted to the publisher and prints them again on request. AddStatistics and
 * AddDownloadLog each wrap a record in a JSON object with its time of arrival and pass it to
 * Append, which writes it as one line. PrintRecordSummary needs no CRecordStore and no keys: it
 * parses those lines back, so the member names written and read here must stay the same.
 */
#include "tools/publisher/RecordStore.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "commonlib/logger/DownloadLog.h"
#include "tools/statcat/StatCat.h"

namespace {

// localtime_r fills a local structure, where localtime would share one buffer between the server's
// threads.
std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The empty indentation keeps a record on one line, which ReadJsonLines relies on; line breaks
// inside strings are escaped by the writer.
std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

bool ParseJson(const std::string& text, Json::Value& root) {
    std::istringstream in(text);
    return Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr);
}

// `found` tells a missing file from an empty one. Lines that do not parse, such as one cut short,
// are skipped and not counted.
std::vector<Json::Value> ReadJsonLines(const std::string& path, bool& found) {
    std::ifstream in(path);
    found = static_cast<bool>(in);
    std::vector<Json::Value> values;
    for (std::string line; std::getline(in, line);) {
        Json::Value value;
        if (ParseJson(line, value)) {
            values.push_back(value);
        }
    }
    return values;
}

void PrintStatistics(const std::vector<Json::Value>& records, std::ostream& out) {
    out << "Statistics records received: " << records.size() << "\n";
    for (const Json::Value& record : records) {
        out << "  [" << record["collector"].asString() << " collector, " << record["received"].asString()
            << "]\n";
        // The fields are worked out again from the stored line, not taken from the record's
        // "fields" member.
        for (const auto& [name, value] : NamedRecordFields(record["line"].asString())) {
            if (!value.empty()) {
                out << "    " << name << ": " << value << "\n";
            }
        }
    }
}

void PrintDownloadLog(const std::vector<Json::Value>& records, std::ostream& out) {
    out << "Download-log records received (signature checked): " << records.size() << "\n";
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    for (const Json::Value& record : records) {
        out << "  [" << record["received"].asString() << "]\n";
        // The indented JSON spans several lines, so it is split to push each one under its
        // heading.
        std::istringstream lines(Json::writeString(builder, record["record"]));
        for (std::string line; std::getline(lines, line);) {
            out << "    " << line << "\n";
        }
    }
}

}  // namespace

CRecordStore::CRecordStore(std::string stateDir, std::string statisticsKey, std::string downloadLogKey)
    : m_stateDir(std::move(stateDir)),
      m_statisticsKey(std::move(statisticsKey)),
      m_downloadLogKey(std::move(downloadLogKey)) {}

bool CRecordStore::AddStatistics(const std::string& collector, const std::string& body,
                                 std::string& problem) {
    std::vector<std::string> lines;
    std::ostringstream errors;
    const bool ok = DecodeStatisticsBodies(body, collector, m_statisticsKey, lines, errors);
    problem = errors.str();
    // Runs even when `ok` is false, since `lines` still holds the bodies that were deciphered.
    for (const std::string& line : lines) {
        Json::Value record(Json::objectValue);
        record["collector"] = collector;
        record["received"] = Now();
        record["line"] = line;
        for (const auto& [name, value] : NamedRecordFields(line)) {
            record["fields"][name] = value;
        }
        Append(kStatisticsFile, CompactJson(record));
    }
    return ok;
}

bool CRecordStore::AddDownloadLog(const std::string& sign, const std::string& data, std::string& problem) {
    // The signature covers the text exactly as received, so it is compared before parsing; JSON
    // written out again could differ in spacing or order.
    if (sign != DownloadLogSignature(m_downloadLogKey, data)) {
        problem = "the signature does not match the data";
        return false;
    }
    Json::Value records;
    // The whole text is parsed before the first Append, so a malformed upload leaves no records
    // behind. An empty array is accepted and stores nothing.
    if (!ParseJson(data, records) || !records.isArray()) {
        problem = "the data is not a JSON array";
        return false;
    }
    for (const Json::Value& each : records) {
        Json::Value record(Json::objectValue);
        record["received"] = Now();
        record["record"] = each;
        Append(kDownloadLogFile, CompactJson(record));
    }
    return true;
}

void CRecordStore::Append(const char* file, const std::string& line) {
    // Declared before the stream, so the stream is flushed and closed before the mutex is released
    // and lines from two threads cannot mix.
    std::lock_guard lock(m_mutex);
    std::ofstream out(m_stateDir + "/" + file, std::ios::app | std::ios::binary);
    out << line << '\n';
}

int PrintRecordSummary(const std::string& stateDir, std::ostream& out, std::ostream& err) {
    bool statisticsFound = false;
    bool downloadLogFound = false;
    const auto statistics = ReadJsonLines(stateDir + "/" + kStatisticsFile, statisticsFound);
    const auto downloadLog = ReadJsonLines(stateDir + "/" + kDownloadLogFile, downloadLogFound);
    // One file is enough; the kind whose file is missing is then printed with a count of 0.
    if (!statisticsFound && !downloadLogFound) {
        err << "vk_publisher: " << stateDir << " holds no received records\n";
        return 1;
    }
    PrintStatistics(statistics, out);
    PrintDownloadLog(downloadLog, out);
    return 0;
}
