/*
 * Turns captured statistics posts back into tab-separated record lines and prints them, either
 * whole or one field to a line. RunStatCat settles the options and the key, then passes the text
 * of each input to PrintStatisticsBodies, which has DecodeStatisticsBodies collect the lines
 * before it prints them. Enciphered bodies go from hex through the DES cipher to a plausibility
 * check, while batches with a "logs" list are only joined. Failures are reported on the error
 * stream and carried up as false, so one bad body or file does not keep the rest from being read.
 */
#include "tools/statcat/StatCat.h"

#include <json/reader.h>
#include <json/value.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "AppSettings.h"
#include "commonlib/logger/DefaultKeys.h"
#include "commonlib/logger/StatLayouts.h"
#include "commonlib/logger/StatRecord.h"
#include "commonlib/util/DesEcb.h"
#include "commonlib/util/Encoding.h"
#include "platform/PathSpace.h"

namespace {

constexpr const char* kUsage =
    "Usage: statcat [options] [FILE...]\n"
    "Deciphers captured statistics post bodies and prints their record lines.\n"
    "A FILE holds a posted JSON batch, or hex bodies one per line; without FILE\n"
    "(or with \"-\") standard input is read.\n"
    "\n"
    "  -k, --key KEY          the body key (8 ASCII characters)\n"
    "  -s, --settings FILE    take the key from [Debug] StatisticsKey of this settings file\n"
    "  -c, --columns          print each field on a line of its own, named by its layout\n"
    "  -h, --help             show this text\n"
    "\n"
    "Without --key or --settings the built-in key is used.\n"
    "\n"
    "Exit status: 0 all bodies read, 1 a file unreadable or a body that does not decipher, 2 usage.\n";

// The two optionals stay unset unless given, which lets RunStatCat fall back to the built-in key.
// An empty file list means standard input.
struct Options {
    std::optional<std::string> key;
    std::optional<std::string> settings;
    bool columns = false;
    std::vector<std::string> files;
};

// The layout whose log name the line carries in its third field, if known.
std::optional<RecordLayout> LayoutOf(const std::vector<std::string>& fields) {
    if (fields.size() < 3) {
        return std::nullopt;
    }
    if (fields[2] == "d_event_hollin_5.2") {
        return EventLayout;
    }
    if (fields[2] == "event_svpc_2.1") {
        return IntlEventLayout;
    }
    if (fields[2] == "c_downInstall_hollin_5.2") {
        return DownInstallLayout;
    }
    return std::nullopt;
}

// In column mode an empty line closes each record, so that consecutive records stay apart.
void PrintLine(const std::string& line, bool columns, std::ostream& out) {
    if (!columns) {
        out << line << '\n';
        return;
    }
    for (const auto& [name, value] : NamedRecordFields(line)) {
        out << name << '\t' << value << '\n';
    }
    out << '\n';
}

// Checks the form of the byte sequences, not which characters they stand for. Empty text passes.
bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length: 0xE4 shifted right by 4 is 0xE, so 3 bytes. A
        // continuation byte such as 0x80 matches no case and gives 0, which is refused.
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        // A sequence cut off by the end of the text is refused here, which keeps the loop below
        // within the text.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            // Each following byte must have 10 as its top two bits.
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

bool LooksLikeRecordLine(const std::string& line) {
    return line.find('\t') != std::string::npos && IsUtf8(line);
}

// Adds to lines only when every stage succeeds; otherwise it writes one message, with where naming
// the record or line, and leaves lines alone.
bool DecodeBody(const std::string& hex, const CDesEcbCipher& cipher, const std::string& where,
                std::vector<std::string>& lines, std::ostream& err) {
    const std::optional<std::string> bytes = FromHex(hex);
    if (!bytes) {
        err << "statcat: " << where << ": not a hex body\n";
        return false;
    }
    const std::optional<std::string> line = cipher.Decrypt(*bytes);
    // A wrong key can still end in valid padding; a record line is UTF-8 with tabs.
    if (!line || !LooksLikeRecordLine(*line)) {
        err << "statcat: " << where << ": does not decipher; wrong key?\n";
        return false;
    }
    lines.push_back(*line);
    return true;
}

// These fields are not enciphered, so joining them with tabs gives the same form as a deciphered
// line: "a" and 5 become a, a tab and 5. An entry without "datas" gives an empty line.
void DecodeLogList(const Json::Value& logs, std::vector<std::string>& lines) {
    for (const Json::Value& entry : logs) {
        std::string line;
        bool first = true;
        for (const Json::Value& field : entry["datas"]) {
            line += (first ? "" : "\t") + field.asString();
            first = false;
        }
        lines.push_back(line);
    }
}

std::string ReadAll(std::istream& in) {
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Moves i onto the value, so the caller's loop goes on with the argument after it. The value is
// taken as it stands, even when it begins with a dash.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::optional<std::string>& target,
               std::ostream& err) {
    if (i + 1 >= args.size()) {
        err << "statcat: " << args[i] << " needs a value\n" << kUsage;
        return false;
    }
    target = args[++i];
    return true;
}

// 0 when parsed, else the exit code to return (help: -1 mapped to 0 by the caller).
int ParseOptions(const std::vector<std::string>& args, Options& options, std::ostream& out,
                 std::ostream& err) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            out << kUsage;
            // Help ends the parsing at once; the negative value keeps it apart from success and
            // from the usage status 2.
            return -1;
        } else if (a == "-k" || a == "--key") {
            if (!TakeValue(args, i, options.key, err)) {
                return 2;
            }
        } else if (a == "-s" || a == "--settings") {
            if (!TakeValue(args, i, options.settings, err)) {
                return 2;
            }
        } else if (a == "-c" || a == "--columns") {
            options.columns = true;
        } else if (a.size() > 1 && a[0] == '-') {
            err << "statcat: unknown option " << a << "\n" << kUsage;
            return 2;
        } else {
            // A lone "-" also lands here, because the test above wants more than one character,
            // and RunStatCat reads it as standard input.
            options.files.push_back(a);
        }
    }
    return 0;
}

}  // namespace

// The first character that is not blank picks the form: a bracket or brace means JSON, which hex
// text cannot begin with, and anything else is read as hex line by line. Blank input succeeds with
// no lines. After a bad body the rest are still decoded, so lines may hold results even when this
// returns false.
bool DecodeStatisticsBodies(const std::string& text, const std::string& name, const std::string& key,
                            std::vector<std::string>& lines, std::ostream& err) {
    const CDesEcbCipher cipher(key);
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && (text[start] == '[' || text[start] == '{')) {
        Json::Value root;
        std::istringstream in(text);
        if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr)) {
            err << "statcat: " << name << ": not a JSON batch\n";
            return false;
        }
        // A single object carries its records in the clear, so the key plays no part here.
        if (root.isObject()) {
            DecodeLogList(root["logs"], lines);
            return true;
        }
        bool ok = true;
        for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
            const std::string where = name + ": record " + std::to_string(i + 1);
            // DecodeBody stands to the left of && so that it still runs after an earlier failure.
            ok = DecodeBody(root[i]["body"].asString(), cipher, where, lines, err) && ok;
        }
        return ok;
    }
    bool ok = true;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before empty lines are skipped, so a reported number matches the line in the
        // input.
        ++number;
        // Removes the carriage return of a Windows line end and trailing spaces, so a line of
        // spaces alone becomes empty and is skipped.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty()) {
            ok = DecodeBody(line, cipher, name + ": line " + std::to_string(number), lines, err) && ok;
        }
    }
    return ok;
}

std::vector<std::pair<std::string, std::string>> NamedRecordFields(const std::string& line) {
    const std::vector<std::string> fields = SplitRecordLine(line);
    const std::optional<RecordLayout> layout = LayoutOf(fields);
    // Layout names are used only when the counts agree; otherwise a name could label the wrong
    // value or the index could pass the layout's end.
    const bool named = layout && layout->size() == fields.size();
    std::vector<std::pair<std::string, std::string>> result;
    for (size_t i = 0; i < fields.size(); ++i) {
        // Without a matching layout the names count from one: the first value is "field1", the
        // second "field2".
        result.emplace_back(named ? ToUtf8((*layout)[i]) : "field" + std::to_string(i + 1), fields[i]);
    }
    return result;
}

bool PrintStatisticsBodies(const std::string& text, const std::string& name, const std::string& key,
                           bool columns, std::ostream& out, std::ostream& err) {
    std::vector<std::string> lines;
    const bool ok = DecodeStatisticsBodies(text, name, key, lines, err);
    // What did decode is printed even when some bodies failed; only the result tells of the
    // failure.
    for (const std::string& line : lines) {
        PrintLine(line, columns, out);
    }
    return ok;
}

int RunStatCat(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    Options options;
    if (const int parsed = ParseOptions(args, options, out, err); parsed != 0) {
        return parsed < 0 ? 0 : parsed;
    }
    // An explicit key wins over a settings file, and the built-in key serves when neither is
    // given.
    std::string key = kDefaultStatisticsKey;
    if (options.key) {
        key = *options.key;
    } else if (options.settings) {
        std::error_code ec;
        // The error_code form makes a path that cannot be examined count as missing instead of
        // throwing.
        if (!std::filesystem::is_regular_file(*options.settings, ec)) {
            err << "statcat: " << *options.settings << ": no such settings file\n";
            return 2;
        }
        key = ReadSettingsFile(platform::FromHostPath(*options.settings), false).statisticsKey;
    }
    // Applies to a key from any of the three sources. The size counts bytes, so a character
    // outside ASCII takes more than one of the eight.
    if (key.size() != 8) {
        err << "statcat: the key needs 8 characters\n";
        return 2;
    }
    if (options.files.empty()) {
        options.files.push_back("-");
    }
    bool ok = true;
    for (const std::string& file : options.files) {
        if (file == "-") {
            ok = PrintStatisticsBodies(ReadAll(in), "<stdin>", key, options.columns, out, err) && ok;
            continue;
        }
        std::ifstream stream(file, std::ios::binary);
        if (!stream) {
            err << "statcat: " << file << ": cannot open\n";
            // The remaining files are still read, but the exit status becomes 1.
            ok = false;
            continue;
        }
        ok = PrintStatisticsBodies(ReadAll(stream), file, key, options.columns, out, err) && ok;
    }
    out.flush();
    return ok ? 0 : 1;
}
