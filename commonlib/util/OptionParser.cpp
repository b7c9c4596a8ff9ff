/*
 * Turns an argument vector into entries, one per option code, by looking each argument up in a
 * table of option rows. Parse picks the row for the current argument, collects the values after it
 * up to the row's maximum, checks the minimum and records the occurrence. The first error sets the
 * public code and message and ends the parse. Has and GetFirstValue then read the entries.
 */
#include "commonlib/util/OptionParser.h"

#include <utility>

#include "commonlib/util/Encoding.h"

// Each row holds code, long name, minimum and maximum number of values. The "none" row takes
// arguments that belong to no option. The last row's zero code ends both lookups, so new rows go
// before it.
const OptionSpec kInstallerOptions[] = {
    {OPT_NONE, u"none", 0, 1}, {OPT_HIDE, u"hide", 0, 0}, {OPT_ID, u"id", 1, 1}, {OPT_RUN, u"run", 1, 1},
    {OPT_PATH, u"path", 1, 1}, {OPT_VK, u"vk", 0, 0},     {0, nullptr, 0, 0},
};

namespace {

// The message buffer holds 128 units including its terminator.
constexpr size_t kMaxMessage = 127;

bool StartsOption(const std::u16string& arg) {
    return !arg.empty() && (arg[0] == u'-' || arg[0] == u'/');
}

}  // namespace

// Only the pointer is kept, so the table must outlive the parser.
COptionParser::COptionParser(const OptionSpec* table) : m_table(table) {}

const OptionSpec* COptionParser::FindByCode(char16_t code) const {
    for (const OptionSpec* row = m_table; row->code != 0; ++row) {
        if (row->code == code) {
            return row;
        }
    }
    return nullptr;
}

// The whole name has to match, case included: "--hi" does not find "hide".
const OptionSpec* COptionParser::FindByName(const std::u16string& name) const {
    for (const OptionSpec* row = m_table; row->code != 0; ++row) {
        if (row->name != nullptr && name == row->name) {
            return row;
        }
    }
    return nullptr;
}

// A repeated option adds a list to its existing entry, which keeps entries in order of first
// appearance.
void COptionParser::AddOccurrence(char16_t code, std::vector<std::u16string> values) {
    for (Entry& entry : m_entries) {
        if (entry.code == code) {
            entry.occurrences.push_back(std::move(values));
            return;
        }
    }
    m_entries.push_back(Entry{code, {std::move(values)}});
}

void COptionParser::SetError(int32_t code, std::u16string message) {
    errorCode = code;
    if (message.size() > kMaxMessage) {
        message.resize(kMaxMessage);
    }
    errorMessage = std::move(message);
}

void COptionParser::Parse(int argc, const char16_t* const* argv) {
    if (argc <= 0 || argv == nullptr) {
        SetError(OPTION_ERROR_NO_ARGS, u"no args were found");
        return;
    }
    // A null element reads as an empty string, which is later skipped as blank.
    auto arg = [&](int i) { return argv[i] != nullptr ? std::u16string(argv[i]) : std::u16string(); };

    // Argument 0 is normally the program path.
    int i = StartsOption(arg(0)) ? 0 : 1;
    while (i < argc) {
        const std::u16string current = arg(i);
        const OptionSpec* spec = nullptr;
        const bool isOption = StartsOption(current);
        if (!isOption) {
            spec = FindByCode(OPT_NONE);
        } else if (current.size() > 2 && current[0] == u'-' && current[1] == u'-') {
            spec = FindByName(current.substr(2));
        } else if (current.size() >= 2 && current[0] == u'-' && current[1] != u'-') {
            spec = FindByCode(current[1]);  // "-id" means "-i"
        } else {
            spec = FindByCode(OPT_NONE);  // "-", "--" or "/..."
        }

        if (spec == nullptr) {
            SetError(OPTION_ERROR_UNRECOGNIZED, FormatW(u"unrecognized option %s", current));
            std::vector<std::u16string> rest{current};
            // Gathers what follows up to the next option: "--foo a b --hide" records --foo, a and
            // b, and --hide is not parsed. Code 0 cannot clash with an option, since it marks the
            // end of the table.
            for (++i; i < argc && !StartsOption(arg(i)); ++i) {
                rest.push_back(arg(i));
            }
            AddOccurrence(0, std::move(rest));
            return;
        }

        // A bare argument is not stepped over, because it is itself the first value to collect
        // below.
        if (isOption) {
            ++i;
        }
        std::vector<std::u16string> values;
        // Stops at the row's maximum, so in "--hide x" the x is left for the next round and lands
        // under OPT_NONE. Blank arguments are passed over without counting.
        while (i < argc && static_cast<int32_t>(values.size()) < spec->maxArgs) {
            std::u16string value = arg(i);
            if (StartsOption(value)) {
                break;
            }
            if (!Trim(value).empty()) {
                values.push_back(std::move(value));
            }
            ++i;
        }
        const auto count = static_cast<int32_t>(values.size());
        // "--path --hide" ends here: the next option stops the collecting, and 0 values is below
        // the minimum of 1.
        if (count < spec->minArgs || count > spec->maxArgs) {
            SetError(OPTION_ERROR_ARG_COUNT,
                     FormatW(u"--%s requires at least %d and at most %d args, yours: %d", spec->name,
                             spec->minArgs, spec->maxArgs, count));
            return;
        }
        AddOccurrence(spec->code, std::move(values));
    }
}

bool COptionParser::Has(char16_t code) const {
    for (const Entry& entry : m_entries) {
        if (entry.code == code) {
            return !entry.occurrences.empty();
        }
    }
    return false;
}

// Later occurrences are ignored: "--id 5 --id 7" gives 5. An option without values gives false
// here though Has is true, and value then stays unchanged.
bool COptionParser::GetFirstValue(char16_t code, std::u16string& value) const {
    for (const Entry& entry : m_entries) {
        if (entry.code == code) {
            if (entry.occurrences.empty() || entry.occurrences.front().empty()) {
                return false;
            }
            value = entry.occurrences.front().front();
            return true;
        }
    }
    return false;
}
