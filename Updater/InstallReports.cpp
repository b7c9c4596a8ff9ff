/*
 * Builds the statistics records for the start and the outcome of an install attempt and hands them
 * to the shared statistics client. The start record comes purely from its arguments. The result
 * record also reads the install folder and the machine, so what it reports depends on which files
 * exist there when it is built. Building and sending are separate steps: a Send function adds the
 * finished record to the client and then tells the client to send.
 */
#include "Updater/InstallReports.h"

#include <array>
#include <cstdio>
#include <utility>

#include "commonlib/logger/BigDataLog.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/logger/StatRecord.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/DeviceId.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/File.h"

namespace {

constexpr const char16_t* kSource = u"MainDlg";

// Game ids of the publisher's other products and their short codes.
constexpr std::array<std::pair<int32_t, const char16_t*>, 28> kProducts = {{
    {101, u"sky"},    {102, u"stone"}, {103, u"dawn"}, {104, u"rift"},   {105, u"gale"},  {106, u"ember"},
    {107, u"frost"},  {108, u"tide"},  {109, u"vale"}, {110, u"crown"},  {111, u"myth"},  {112, u"rune"},
    {113, u"forge"},  {114, u"hx2"},   {115, u"ql3"},  {116, u"zt1"},    {117, u"wolf7"}, {118, u"moon"},
    {119, u"star"},   {120, u"pine"},  {121, u"oak"},  {122, u"ash"},    {123, u"elm"},   {124, u"kt9"},
    {125, u"bv2024"}, {126, u"cx"},    {127, u"dq5"},  {128, u"tervo1"},
}};

// The lines of a small 8-bit text file; empty when it cannot be opened.
std::vector<std::string> ReadLines(const std::u16string& path, bool* opened) {
    std::vector<std::string> lines;
    FILE* file = platform::OpenStdioFile(path, "rb");
    *opened = file != nullptr;
    if (file == nullptr) {
        return lines;
    }
    std::string current;
    // Carriage returns are dropped wherever they stand, so both Windows and Unix line ends work.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
        } else if (c != '\r') {
            current.push_back(static_cast<char>(c));
        }
    }
    // The text after the last line feed is also a line, even when empty: "abc\r\n" gives "abc" and
    // "". An opened file therefore yields at least one line, which PackageId needs for its
    // front().
    lines.push_back(current);
    std::fclose(file);
    return lines;
}

std::u16string PackageId(const std::u16string& installDir) {
    bool opened = false;
    std::vector<std::string> lines = ReadLines(installDir + u"\\tg.id", &opened);
    if (!opened) {
        LogEvent(LOG_ERRO, 2475, kSource, u"打开tg.id文件失败");
        return u"00000000";
    }
    return FromAnsi(lines.front());
}

// The second line of "hlupdate.ini" from its ninth character on ("Version=" is eight).
std::u16string InstalledVersionText(const std::u16string& installDir) {
    bool opened = false;
    std::vector<std::string> lines = ReadLines(installDir + u"\\hlupdate.ini", &opened);
    if (!opened) {
        LogEvent(LOG_ERRO, 2494, kSource, u"打开hlupdate.ini文件失败");
    }
    // The size checks also cover a file that did not open, where the list is empty.
    // "Version=1.2.3" gives "1.2.3"; a bare "Version=" has exactly eight characters and ends as
    // "0". The key's name itself is not compared.
    std::u16string version = lines.size() >= 2 && lines[1].size() > 8 ? FromAnsi(lines[1].substr(8)) : u"";
    return version.empty() ? u"0" : version;
}

}  // namespace

std::u16string ProductCode(int32_t gameId) {
    for (const auto& [id, code] : kProducts) {
        if (id == gameId) {
            return code;
        }
    }
    return u"0";
}

ProtoValue BuildInstallStartRecord(const std::u16string& version, const std::u16string& channelId,
                                   int32_t gameId) {
    ProtoValue record(ProtoValue::Object);
    // The text "0" means no channel; the game id then stands in for it. Channel "0" with game 105
    // is sent as type 1, id "105"; channel "7788" as type 2, id "7788".
    const bool hasChannel = channelId != u"0";
    SetStatsColumn(record, u"edition_type", version);
    SetStatsColumn(record, u"channel_type", static_cast<int64_t>(hasChannel ? 2 : 1));
    SetStatsColumn(record, u"channel_id", hasChannel ? channelId : ToText(gameId));
    SetStatsColumn(record, u"isconfirmxieyi", static_cast<int64_t>(1));
    record[u"info_version"] =
        gameId != 0 ? FormatW(u"%s|GameId:%d", u"1.0.2|rira_viroravori", gameId) : u"1.0.2|rira_viroravori";
    return record;
}

ProtoValue BuildInstallResultRecord(const std::u16string& installDir, int32_t gameId, bool success,
                                    uint32_t elapsedMs) {
    ProtoValue record(ProtoValue::Object);
    record[u"logname"] = kDownInstallLogName;
    // The size is only an existence test: an empty "tg.id" has size 0 and still counts as present.
    record[u"title"] = GetFileSize(installDir + u"\\tg.id") >= 0 ? u"2" : u"1";
    record[u"mac"] = GetMacByAdapters();
    record[u"package_id"] = PackageId(installDir);
    record[u"gate"] = ProductCode(gameId);
    record[u"os"] =
        FormatW(u"%s MajorVersion %d MinorVersion %d", GetOSName(), GetOSMajorVersion(), GetOSMinorVersion());
    record[u"version"] = InstalledVersionText(installDir);
    record[u"count_dimension"] = FormatW(u"installvk_state:%s", success ? u"1" : u"0");
    // A failed install carries no "count_value" at all, so its time cannot be mistaken for an
    // install time.
    if (success) {
        record[u"count_value"] = FormatW(u"installvk_time:%d", static_cast<int32_t>(elapsedMs));
    }
    return record;
}

void SendInstallStart(const ProtoValue& record, bool international) {
    CBigDataLog* log = CBigDataLog::Instance();
    international ? log->AddIntlInstallEvent(record) : log->AddInstallEvent(record);
    log->Send();
}

void SendInstallResult(const ProtoValue& record) {
    CBigDataLog* log = CBigDataLog::Instance();
    log->AddRecord(record, DownInstallLayout);
    log->Send();
}
