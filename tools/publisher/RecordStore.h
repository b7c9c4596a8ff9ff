#pragma once
// The publisher's collectors: statistics posts deciphered into record lines and
// download-log uploads checked against their signature, each accepted record
// appended as one JSON line to "statistics.jsonl" or "downloadlog.jsonl" of the
// state folder. Called from the HTTP server's threads; one mutex guards the files.

#include <mutex>
#include <ostream>
#include <string>

inline constexpr const char* kStatisticsFile = "statistics.jsonl";
inline constexpr const char* kDownloadLogFile = "downloadlog.jsonl";

class CRecordStore {
public:
    CRecordStore(std::string stateDir, std::string statisticsKey, std::string downloadLogKey);

    // Stores every record line of one statistics post body with the collector's
    // name. False (and why in `problem`) when any body fails to decipher; the
    // ones that did are stored all the same.
    bool AddStatistics(const std::string& collector, const std::string& body, std::string& problem);
    // Stores each record of one upload's "data" array when "sign" is its
    // signature; false (and why) otherwise, storing nothing.
    bool AddDownloadLog(const std::string& sign, const std::string& data, std::string& problem);

private:
    void Append(const char* file, const std::string& line);

    const std::string m_stateDir;
    const std::string m_statisticsKey;   // never logged
    const std::string m_downloadLogKey;  // never logged
    std::mutex m_mutex;                  // guards appending to the files
};

// Prints the records a state folder's collectors received, one readable block
// each: statistics records field by field, download-log records as indented
// JSON. Returns 0, or 1 when the folder holds no record file.
int PrintRecordSummary(const std::string& stateDir, std::ostream& out, std::ostream& err);
