/*
 * Reads a run log as a chain of records, each a four-byte little-endian count followed by that
 * many enciphered bytes, and writes the deciphered lines to a stream. RunElogCat settles the
 * options and the output first, then picks a key for each log and sends it through CatFile to
 * PrintRecords. A bad log only lowers the exit status and the next one is still read, while a
 * failed output ends the run. An output file takes its place only at the final Commit, so the
 * returns before it skip that step.
 */
#include "tools/elogcat/ElogCat.h"

#include <cstdint>
#include <filesystem>
#include <optional>

#include "AppSettings.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/util/Encoding.h"
#include "platform/Errors.h"
#include "platform/RegularFile.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: elogcat [options] FILE...\n"
    "Deciphers run logs (.elog) and prints their lines, one per record.\n"
    "\n"
    "  -k, --key KEY          the cipher key (16 ASCII characters)\n"
    "  -s, --settings FILE    take the key from [Debug] LogKey of this settings file\n"
    "  -o, --output FILE      write the lines to FILE instead of standard output;\n"
    "                         FILE is replaced only once every line is written\n"
    "  -r, --raw              keep each line's CR LF as the installer wrote it\n"
    "  -h, --help             show this text\n"
    "\n"
    "Without --key or --settings the key of each log comes from the settings file\n"
    "vkradodezudad.ini beside its MiniLog folder, when there is one, else it is the\n"
    "built-in key.\n"
    "\n"
    "Exit status: 0 all files read; 1 a file missing, not a regular file or cut\n"
    "inside a record, or the output could not be written; 2 usage (an output that\n"
    "is also an input included).\n";

// The optionals tell an option that was not given from one given as an empty string: an empty
// --key is refused for its length, not ignored.
struct Options {
    std::optional<std::string> key;
    std::optional<std::string> settings;
    std::optional<std::string> output;
    bool raw = false;
    std::vector<std::string> files;
};

// Read by its host path: a reader makes no prefix and no folder.
SettingsFile ReadSettings(const std::string& hostPath, std::ostream& err) {
    SettingsFile settings = ReadHostSettingsFile(hostPath, false);
    // Problems are only printed here; whether the settings can be used is the caller's decision.
    for (const std::u16string& problem : settings.problems) {
        err << "elogcat: " << hostPath << ": " << ToUtf8(problem) << "\n";
    }
    return settings;
}

// The settings file that belongs to a log: <folder>/MiniLog/x.elog -> <folder>/vkradodezudad.ini.
std::optional<std::string> SettingsBeside(const std::string& logPath) {
    std::error_code ec;
    // Made absolute so that a bare name has a folder to test: x.elog, given while in /a/MiniLog,
    // becomes /a/MiniLog/x.elog and leads to the settings file in /a.
    fs::path dir = fs::absolute(logPath, ec).parent_path();
    if (dir.filename() != "MiniLog") {
        return std::nullopt;
    }
    fs::path ini = dir.parent_path() / ToUtf8(kSettingsFileName);
    if (!fs::is_regular_file(ini, ec)) {
        return std::nullopt;
    }
    return ini.string();
}

bool CatFile(const std::string& path, const std::string& keyText, bool raw, std::ostream& out,
             std::ostream& err) {
    platform::CRegularFileReader in;
    if (const platform::FileRefusal refusal = in.Open(path); refusal != platform::FileRefusal::None) {
        err << "elogcat: " << path << ": cannot open: " << platform::RefusalText(refusal) << "\n";
        return false;
    }
    // The size is passed once, so PrintRecords stops at that length even if the log grows
    // meanwhile.
    return PrintRecords(in, in.Size(), path, keyText, raw, out, err);
}

// The output may not be one of the inputs: it would replace the log it reads.
bool OutputIsAnInput(const Options& options, std::ostream& err) {
    for (const std::string& path : options.files) {
        if (platform::IsSameHostFile(*options.output, path)) {
            err << "elogcat: " << *options.output << ": the output is also an input (" << path
                << "); nothing written\n";
            return true;
        }
    }
    return false;
}

}  // namespace

bool PrintRecords(std::istream& in, uint64_t size, const std::string& name, const std::string& keyText,
                  bool raw, std::ostream& out, std::ostream& err) {
    uint32_t key[4];
    TeaKeyFromText(keyText, key);
    uint64_t offset = 0;
    std::string record;
    bool first = true;
    while (offset < size) {
        unsigned char count[4];
        if (size - offset < 4 || !in.read(reinterpret_cast<char*>(count), 4)) {
            err << "elogcat: " << name << ": cut inside the record count at byte " << offset << "\n";
            return false;
        }
        // The lowest byte comes first: 2C 01 00 00 gives 300. The top byte is cast before its
        // shift because moving a value of 128 or more by 24 would not fit a signed int.
        const uint32_t n =
            count[0] | (count[1] << 8) | (count[2] << 16) | (static_cast<uint32_t>(count[3]) << 24);
        // Checked before the resize, so a damaged count cannot ask for more memory than the log
        // has bytes left. With size 100 and offset 90, 6 bytes follow the count, and a count of 7
        // is refused. The subtraction cannot wrap, since at least 4 bytes were left above.
        if (n > size - offset - 4) {
            err << "elogcat: " << name << ": the record at byte " << offset << " claims " << n << " bytes, "
                << (size - offset - 4) << " remain\n";
            return false;
        }
        record.resize(n);
        if (n > 0 && !in.read(record.data(), n)) {
            err << "elogcat: " << name << ": read error at byte " << offset << "\n";
            return false;
        }
        TeaDecipherRecord(reinterpret_cast<unsigned char*>(record.data()), record.size(), key);
        // Only a warning, given at most once per log: printing goes on and the result is not
        // changed by it. The length test also keeps record[0] off an empty record.
        if (first && n >= 8 && record[0] != '[') {
            err << "elogcat: " << name << ": the first line does not look like a log line; wrong key?\n";
        }
        first = false;
        // A record "ab" CR LF is cut to "ab" and then gets a plain newline; one without CR LF gets
        // the newline too, so records never run together.
        if (!raw && record.ends_with("\r\n")) {
            record.resize(record.size() - 2);
        }
        out << record;
        if (!raw) {
            out << '\n';
        }
        if (!out) {
            return false;  // the caller reports the failed output once
        }
        offset += 4 + n;
    }
    // Flushed so that a write error still held in the buffer shows in the result.
    return static_cast<bool>(out.flush());
}

int RunElogCat(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i past the value, so the loop does not see it as an argument of its own. The
        // reference a still names the option for the message.
        auto value = [&](std::optional<std::string>& target) {
            if (i + 1 >= args.size()) {
                err << "elogcat: " << a << " needs a value\n" << kUsage;
                return false;
            }
            target = args[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            out << kUsage;
            return 0;
        } else if (a == "-k" || a == "--key") {
            if (!value(options.key)) {
                return 2;
            }
        } else if (a == "-s" || a == "--settings") {
            if (!value(options.settings)) {
                return 2;
            }
        } else if (a == "-o" || a == "--output") {
            if (!value(options.output)) {
                return 2;
            }
        } else if (a == "-r" || a == "--raw") {
            options.raw = true;
        } else if (a == "--") {
            options.files.insert(options.files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            err << "elogcat: unknown option " << a << "\n" << kUsage;
            return 2;
        } else {
            // A lone dash also lands here and is kept as a file name.
            options.files.push_back(a);
        }
    }
    if (options.files.empty()) {
        err << "elogcat: no log file given\n" << kUsage;
        return 2;
    }
    if (options.key && options.key->size() != 16) {
        err << "elogcat: the key needs 16 characters\n";
        return 2;
    }

    platform::CReplacingFileWriter file;
    std::ostream* sink = &out;
    if (options.output) {
        // Must come before Open, so that a log named as its own output is never touched.
        if (OutputIsAnInput(options, err)) {
            return 2;
        }
        const platform::FileRefusal refusal = file.Open(*options.output);
        if (refusal != platform::FileRefusal::None) {
            err << "elogcat: " << *options.output << ": cannot write: " << platform::RefusalText(refusal)
                << "\n";
            return refusal == platform::FileRefusal::NotRegular ? 2 : 1;
        }
        sink = &file;
    }

    // A key set here serves every log; --key wins, and the --settings file is then not read.
    std::optional<std::string> fixedKey = options.key;
    if (!fixedKey && options.settings) {
        const SettingsFile settings = ReadSettings(*options.settings, err);
        if (!settings.exists || settings.refused) {
            if (!settings.exists) {
                err << "elogcat: " << *options.settings << ": no such settings file\n";
            }
            return 2;
        }
        fixedKey = settings.logKey;
    }
    bool ok = true;
    for (const std::string& path : options.files) {
        std::string key = kDefaultLogKey;
        if (fixedKey) {
            key = *fixedKey;
        } else if (auto ini = SettingsBeside(path)) {
            key = ReadSettings(*ini, err).logKey;
        }
        // CatFile stands left of the && so that it runs for each log even after an earlier one
        // failed.
        ok = CatFile(path, key, options.raw, *sink, err) && ok;
        if (!sink->flush()) {
            break;
        }
    }
    // Reached with ok false as well: the whole records read before a cut still go to the output,
    // and the exit status is 1.
    const bool written = options.output ? file.Commit() : static_cast<bool>(out.flush());
    if (!written && options.output) {
        err << "elogcat: " << *options.output << ": write error (error " << platform::GetLastError()
            << "); the file is unchanged\n";
        return 1;
    }
    if (!written) {
        err << "elogcat: standard output: write error\n";
        return 1;
    }
    return ok ? 0 : 1;
}
