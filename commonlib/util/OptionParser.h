#pragma once
// The command-line option parser: a fixed option table, options grouped with
// the values that follow them, and the first error with its message. Parsing
// stops at the first error; what was recorded before it stays usable.

#include <cstdint>
#include <string>
#include <vector>

struct OptionSpec {
    char16_t code;         // also the short form: -h
    const char16_t* name;  // the long form: --hide
    int32_t minArgs;
    int32_t maxArgs;
};

// The installer's options, ended by a row whose code is 0.
extern const OptionSpec kInstallerOptions[];

inline constexpr char16_t OPT_NONE = u'n';
inline constexpr char16_t OPT_HIDE = u'h';
inline constexpr char16_t OPT_ID = u'i';
inline constexpr char16_t OPT_RUN = u'r';
inline constexpr char16_t OPT_PATH = u'p';
inline constexpr char16_t OPT_VK = u'z';

inline constexpr int32_t OPTION_ERROR_NONE = 0;
inline constexpr int32_t OPTION_ERROR_ARG_COUNT = 1;
inline constexpr int32_t OPTION_ERROR_UNRECOGNIZED = 2;
inline constexpr int32_t OPTION_ERROR_NO_ARGS = 3;

class COptionParser {
public:
    struct Entry {
        char16_t code = 0;
        // One list of values per occurrence of the option.
        std::vector<std::vector<std::u16string>> occurrences;
    };

    explicit COptionParser(const OptionSpec* table = kInstallerOptions);

    // Called once with the process's argument vector (argument 0 is the program path).
    void Parse(int argc, const char16_t* const* argv);
    bool Has(char16_t code) const;
    // True when the option occurred and its first occurrence has a value.
    bool GetFirstValue(char16_t code, std::u16string& value) const;

    // One entry per distinct code, in order of first appearance; code 0 holds
    // the arguments of an unrecognised option.
    const std::vector<Entry>& Entries() const { return m_entries; }

    std::u16string errorMessage;  // at most 127 characters
    int32_t errorCode = OPTION_ERROR_NONE;

private:
    const OptionSpec* FindByCode(char16_t code) const;
    const OptionSpec* FindByName(const std::u16string& name) const;
    void AddOccurrence(char16_t code, std::vector<std::u16string> values);
    void SetError(int32_t code, std::u16string message);

    const OptionSpec* m_table;
    std::vector<Entry> m_entries;
};
