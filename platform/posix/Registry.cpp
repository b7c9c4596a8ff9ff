/*
 * Keeps registry-style keys and values in one text file, user.reg, under the prefix folder. Each
 * public call takes the store lock, reads and parses the whole file, works on that copy in memory
 * and, if it changed something, writes the whole file back before the lock goes. Nothing is cached
 * between calls, so a change made by another process is seen by the next call. Lines the parser
 * cannot reproduce exactly are carried along as raw text, which keeps a rewrite from losing them.
 * Failures are reported through the last error.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/HostFile.h"
#include "platform/PathSpace.h"
#include "platform/common/NameCompare.h"

// File format, one item per line:
//   [Software\\Microsoft\\Windows\\CurrentVersion\\Run]
//   "Name"="text with \" and \\ escaped"
//   "Other"=dword:0000002a
// Backslash escapes: \\ \" \] \n \r \t and \uXXXX for any other control
// character or a lone surrogate. Any other line is kept verbatim.

namespace platform {

namespace {

std::mutex g_mutex;  // orders the threads of this process; the file lock orders processes

// Either a parsed value or a raw line. With rawLine set the other fields mean nothing and lookups
// skip the entry; otherwise type decides whether text or number counts.
struct Value {
    std::u16string name;
    uint32_t type = REG_SZ;
    std::u16string text;
    uint32_t number = 0;
    std::string rawLine;  // non-empty: a line that could not be read, written back unchanged
};

// When rawHeader is set, name stays empty and every entry in values is a raw line, so FindKey has
// to pass over the key.
struct Key {
    std::u16string name;
    std::vector<Value> values;
    std::string rawHeader;  // non-empty: a header that could not be read; its lines belong to no key
};

// The order of keys and of the entries in them is the order in the file, and Serialize writes it
// back the same way.
struct Store {
    std::vector<std::string> header;  // lines before the first key, kept
    std::vector<Key> keys;
};

// "\\Software\\X\\" and "Software\\X" are the same key.
std::u16string NormalKey(const std::u16string& key) {
    std::u16string out;
    for (char16_t c : key) {
        // Drops a leading backslash and the second of a doubled one, so out never holds two in a
        // row.
        if (c == u'\\' && (out.empty() || out.back() == u'\\')) {
            continue;
        }
        out.push_back(c);
    }
    while (!out.empty() && out.back() == u'\\') {
        out.pop_back();
    }
    return out;
}

// Works on UTF-16 units and returns UTF-8. The same escapes serve key names and value texts, so a
// closing bracket is escaped inside quotes too. Unescape must accept everything written here, or
// Parse would keep the line raw.
std::string Escape(const std::u16string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        // The size test comes first, so a high surrogate at the very end of the text counts as
        // unpaired.
        const bool paired = high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        switch (c) {
            case u'\\':
                out += "\\\\";
                continue;
            case u'"':
                out += "\\\"";
                continue;
            case u']':
                out += "\\]";
                continue;
            case u'\n':
                out += "\\n";
                continue;
            case u'\r':
                out += "\\r";
                continue;
            case u'\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        // Both halves of a pair are converted in one call, since one half alone has no UTF-8 form;
        // the extra step of i then skips the low half.
        if (paired) {
            out += Utf16ToUtf8(text.substr(i, 2));
            ++i;
        } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out.push_back(kHex[(c >> shift) & 15]);
            }
        } else {
            out += Utf16ToUtf8(text.substr(i, 1));
        }
    }
    return out;
}

// Reads an escaped text from `pos` up to the unescaped `end` character; pos is left after it.
std::optional<std::u16string> Unescape(const std::string& line, size_t& pos, char end) {
    std::u16string out;
    // Plain bytes gather here and are converted together, because a character may take several
    // UTF-8 bytes and must not be cut.
    std::string run;
    auto flush = [&] {
        out += Utf8ToUtf16(run);
        run.clear();
    };
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == end) {
            flush();
            return out;
        }
        if (c != '\\') {
            run.push_back(c);
            continue;
        }
        // A backslash as the last character has nothing to escape, so the text is malformed.
        if (pos >= line.size()) {
            return std::nullopt;
        }
        char e = line[pos++];
        switch (e) {
            case '\\':
            case '"':
            case ']':
                run.push_back(e);
                break;
            case 'n':
                run.push_back('\n');
                break;
            case 'r':
                run.push_back('\r');
                break;
            case 't':
                run.push_back('\t');
                break;
            case 'u': {
                if (pos + 4 > line.size()) {
                    return std::nullopt;
                }
                char16_t unit = 0;
                for (int k = 0; k < 4; ++k) {
                    char h = line[pos++];
                    // Only upper-case hex is accepted, the form Escape writes.
                    int v = (h >= '0' && h <= '9') ? h - '0' : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
                    if (v < 0) {
                        return std::nullopt;
                    }
                    unit = static_cast<char16_t>(unit * 16 + v);
                }
                // The bytes gathered so far come before this unit, so they have to be converted
                // first to keep the order.
                flush();
                out.push_back(unit);
                break;
            }
            default:
                return std::nullopt;
        }
    }
    // The line ended without the closing character.
    return std::nullopt;
}

// Accepts a quoted name, an equals sign and then either a dword or a quoted text, with nothing
// before, between or after. Anything else gives nullopt and Parse keeps the line raw.
std::optional<Value> ParseValue(const std::string& line) {
    if (line.empty() || line[0] != '"') {
        return std::nullopt;
    }
    size_t pos = 1;
    auto name = Unescape(line, pos, '"');
    if (!name || pos >= line.size() || line[pos] != '=') {
        return std::nullopt;
    }
    ++pos;
    Value value;
    value.name = *name;
    // pos is at most line.size() here, which compare allows; for a line that ends at the equals
    // sign the comparison just fails.
    if (line.compare(pos, 6, "dword:") == 0) {
        const std::string digits = line.substr(pos + 6);
        // Exactly eight hex digits are demanded before the conversion, so stoul cannot throw or
        // pass 32 bits. For example 0000002a gives 42.
        if (digits.size() != 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return std::nullopt;
        }
        value.type = REG_DWORD;
        value.number = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
        return value;
    }
    if (pos >= line.size() || line[pos] != '"') {
        return std::nullopt;
    }
    ++pos;
    auto text = Unescape(line, pos, '"');
    // The closing quote must be the last character of the line.
    if (!text || pos != line.size()) {
        return std::nullopt;
    }
    value.type = REG_SZ;
    value.text = *text;
    return value;
}

// The one canonical spelling of a value. Parse compares against it, so a dword with upper-case
// digits such as 0000002A stays a raw line.
std::string ValueLine(const Value& v) {
    if (v.type == REG_DWORD) {
        // Eight digits and the terminating zero.
        char digits[9];
        std::snprintf(digits, sizeof(digits), "%08x", v.number);
        return "\"" + Escape(v.name) + "\"=dword:" + digits;
    }
    return "\"" + Escape(v.name) + "\"=\"" + Escape(v.text) + "\"";
}

// Splits the file into lines and files each under the latest header. Blank lines are dropped,
// since Serialize puts one before each key itself.
Store Parse(const std::string& bytes) {
    Store store;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        std::string line = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A last line without a newline is still taken, and start then ends the loop.
        start = end == std::string::npos ? bytes.size() : end + 1;
        // Line ends of CR LF are read as well; Serialize writes LF only.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        // Only what writes back byte for byte is taken apart; anything else stays a raw line.
        if (line[0] == '[') {
            size_t pos = 1;
            auto name = Unescape(line, pos, ']');
            if (name && pos == line.size() && "[" + Escape(*name) + "]" == line &&
                NormalKey(*name) == *name) {
                store.keys.push_back(Key{NormalKey(*name), {}, {}});
            } else {
                // Whatever follows is kept with it, never filed under the key before.
                store.keys.push_back(Key{{}, {}, line});
            }
            continue;
        }
        // Under a raw header even a well-formed value stays raw, so it can never be found as part
        // of some other key.
        if (!store.keys.empty() && store.keys.back().rawHeader.empty()) {
            if (auto value = ParseValue(line); value && ValueLine(*value) == line) {
                store.keys.back().values.push_back(std::move(*value));
                continue;
            }
        }
        Value raw;
        // The line is not empty here, so rawLine is a reliable mark for a raw entry.
        raw.rawLine = line;
        if (store.keys.empty()) {
            store.header.push_back(line);
        } else {
            store.keys.back().values.push_back(std::move(raw));
        }
    }
    return store;
}

// The inverse of Parse. Raw headers and raw lines go out as they came in, everything else in its
// canonical spelling.
std::string Serialize(const Store& store) {
    std::string out;
    for (const std::string& line : store.header) {
        out += line + "\n";
    }
    for (const Key& key : store.keys) {
        out += "\n" + (key.rawHeader.empty() ? "[" + Escape(key.name) + "]" : key.rawHeader) + "\n";
        for (const Value& v : key.values) {
            out += (v.rawLine.empty() ? ValueLine(v) : v.rawLine) + "\n";
        }
    }
    return out;
}

std::string StorePath() {
    return PrefixDir() + "/user.reg";
}

// Holds the store's file lock for one operation.
class StoreLock {
public:
    explicit StoreLock(bool exclusive) : m_guard(g_mutex) {
        // The lock sits on a file of its own beside the store, so replacing the store does not
        // replace what processes lock on. It is created on first use, by readers as well.
        m_fd = ::open((StorePath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_error = ErrorFromErrno(errno);
            return;
        }
        // A signal can break off the wait for the lock; that is no failure, so the wait starts
        // again.
        while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                m_error = ErrorFromErrno(errno);
                return;
            }
        }
    }
    // Closing the only descriptor of this open file also gives up the flock.
    ~StoreLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    uint32_t Error() const { return m_error; }

private:
    // Taken before the file lock and, because members are destroyed after the destructor body,
    // released after it.
    std::lock_guard<std::mutex> m_guard;
    int m_fd = -1;
    uint32_t m_error = ERROR_SUCCESS;
};

// The store's bytes, empty when there is no file yet; nullopt (last error set) when it cannot be read.
std::optional<std::string> ReadStore() {
    auto bytes = ReadWholeHostFile(StorePath());
    // A store that was never written reads as empty, so the first SetValue needs no special case.
    if (!bytes && GetLastError() == ERROR_FILE_NOT_FOUND) {
        return std::string();
    }
    return bytes;
}

// Call it only under an exclusive StoreLock held since the store was read, or another process's
// change in between would be lost.
bool WriteStore(const std::string& bytes) {
    return ReplaceHostFileAtomically(StorePath(), bytes, 0600);
}

// Returns the first match, or null. The pointer leads into store.keys and is good only until that
// vector changes.
Key* FindKey(Store& store, const std::u16string& key) {
    const std::u16string normal = NormalKey(key);
    for (Key& k : store.keys) {
        if (k.rawHeader.empty() && SameNameIgnoringCase(k.name, normal)) {
            return &k;
        }
    }
    return nullptr;
}

// Raw lines have no usable name and are skipped. The pointer is good until key.values changes.
Value* FindValue(Key& key, const std::u16string& name) {
    for (Value& v : key.values) {
        if (v.rawLine.empty() && SameNameIgnoringCase(v.name, name)) {
            return &v;
        }
    }
    return nullptr;
}

// The store read under a held lock; nullopt, with the last error set, when the
// lock could not be taken or the file not read.
std::optional<Store> LoadLocked(const StoreLock& lock) {
    if (lock.Error() != ERROR_SUCCESS) {
        // The lock's constructor only remembers its error; it becomes the last error here.
        SetLastError(lock.Error());
        return std::nullopt;
    }
    auto bytes = ReadStore();
    if (!bytes) {
        return std::nullopt;
    }
    return Parse(*bytes);
}

// Reads, changes and writes under one exclusive lock, so two writers cannot overwrite each other's
// values. An existing value is replaced whole, including its type.
bool SetValue(const std::u16string& key, const Value& value) {
    // A key of nothing but backslashes normalises to an empty name and is refused before the store
    // is touched.
    if (NormalKey(key).empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    StoreLock lock(true);
    std::optional<Store> loaded = LoadLocked(lock);
    if (!loaded) {
        return false;
    }
    Store& store = *loaded;
    Key* k = FindKey(store, key);
    if (k == nullptr) {
        store.keys.push_back(Key{NormalKey(key), {}, {}});
        // Taken after the push, which may have moved the other keys.
        k = &store.keys.back();
    }
    if (Value* v = FindValue(*k, value.name)) {
        const std::u16string keptName = v->name;  // the first spelling of a name stays
        *v = value;
        v->name = keptName;
    } else {
        k->values.push_back(value);
    }
    return WriteStore(Serialize(store));
}

// A copy of the value, or nullopt with the last error set.
std::optional<Value> GetValue(const std::u16string& key, const std::u16string& name) {
    // A shared lock lets other processes read at the same moment; threads of this process still
    // take turns on the mutex.
    StoreLock lock(false);
    std::optional<Store> loaded = LoadLocked(lock);
    if (!loaded) {
        return std::nullopt;
    }
    Store& store = *loaded;
    Key* k = FindKey(store, key);
    // A missing key and a missing value end in the same error.
    Value* v = k != nullptr ? FindValue(*k, name) : nullptr;
    if (v == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    // The store dies with this call, so the value has to leave as a copy.
    return *v;
}

// The value when it has this type; else nullopt with the last error set
// (ERROR_UNSUPPORTED_TYPE for another type).
std::optional<Value> GetValueOfType(const std::u16string& key, const std::u16string& name, uint32_t type) {
    auto v = GetValue(key, name);
    if (v && v->type != type) {
        SetLastError(ERROR_UNSUPPORTED_TYPE);
        return std::nullopt;
    }
    return v;
}

}  // namespace

bool RegSetStringValue(const std::u16string& key, const std::u16string& name, const std::u16string& value) {
    return SetValue(key, Value{.name = name, .type = REG_SZ, .text = value});
}

bool RegSetDwordValue(const std::u16string& key, const std::u16string& name, uint32_t value) {
    return SetValue(key, Value{.name = name, .type = REG_DWORD, .number = value});
}

// The caller's string is written only on success. A value of another type is refused, not
// converted.
bool RegGetStringValue(const std::u16string& key, const std::u16string& name, std::u16string* value) {
    const auto v = GetValueOfType(key, name, REG_SZ);
    if (v) {
        *value = v->text;
    }
    return v.has_value();
}

bool RegGetDwordValue(const std::u16string& key, const std::u16string& name, uint32_t* value) {
    const auto v = GetValueOfType(key, name, REG_DWORD);
    if (v) {
        *value = v->number;
    }
    return v.has_value();
}

// Gives 0 both for a missing value and for a failed read; the last error tells them apart.
uint32_t RegGetValueType(const std::u16string& key, const std::u16string& name) {
    auto v = GetValue(key, name);
    return v ? v->type : 0;
}

// A key exists only through a header of its own: [A\\B] in the file does not make A exist. A key
// without values counts.
bool RegKeyExists(const std::u16string& key) {
    StoreLock lock(false);
    auto bytes = lock.Error() == ERROR_SUCCESS ? ReadStore() : std::nullopt;
    if (!bytes) {
        return false;
    }
    Store store = Parse(*bytes);
    if (FindKey(store, key) == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

// Takes out the first value with this name and leaves its key in place, even when that was the
// last value. When nothing matches, the file is not rewritten.
bool RegDeleteValue(const std::u16string& key, const std::u16string& name) {
    StoreLock lock(true);
    std::optional<Store> loaded = LoadLocked(lock);
    if (!loaded) {
        return false;
    }
    Store& store = *loaded;
    Key* k = FindKey(store, key);
    if (k != nullptr) {
        for (auto it = k->values.begin(); it != k->values.end(); ++it) {
            if (it->rawLine.empty() && SameNameIgnoringCase(it->name, name)) {
                k->values.erase(it);
                // Returns at once, since the erase has made the iterator invalid.
                return WriteStore(Serialize(store));
            }
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

}  // namespace platform
