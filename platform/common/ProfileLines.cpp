/*
 * Parses profile text held in memory and answers lookups in it. Text is split into lines once;
 * each lookup then scans them in order, using section headers to switch matching on or off and
 * splitting the other lines at their first "=". The number and buffer-size rules are separate
 * steps applied to a value already found.
 */
#include "platform/common/ProfileLines.h"

#include <cstdint>

#include "platform/Profile.h"
#include "platform/common/NameCompare.h"

namespace platform::profile {

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

std::u16string Trim(const std::u16string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsSpace(s[b])) {
        ++b;
    }
    while (e > b && IsSpace(s[e - 1])) {
        --e;
    }
    return s.substr(b, e - b);
}

std::vector<std::u16string> SplitLines(const std::u16string& all) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    // A final line break adds no empty line: for "a\n" start reaches 2, the text's size, and the
    // loop ends. Blank lines in between are kept.
    while (start <= all.size()) {
        size_t end = all.find(u'\n', start);
        if (end == std::u16string::npos) {
            if (start < all.size()) {
                lines.push_back(all.substr(start));
            }
            break;
        }
        std::u16string line = all.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::optional<std::u16string> SectionName(const std::u16string& line) {
    std::u16string t = Trim(line);
    if (t.empty() || t[0] != u'[') {
        return std::nullopt;
    }
    size_t close = t.find(u']');
    // Without a closing bracket the rest of the line is the name, so "[abc" still opens section
    // abc.
    return Trim(t.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
}

std::optional<std::pair<std::u16string, std::u16string>> KeyValue(const std::u16string& line) {
    size_t eq = line.find(u'=');
    if (eq == std::u16string::npos) {
        return std::nullopt;
    }
    return std::make_pair(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
}

std::optional<std::u16string> Lookup(const std::vector<std::u16string>& lines, const std::u16string& section,
                                     const std::u16string& key) {
    bool inSection = false;
    for (const auto& line : lines) {
        if (auto name = SectionName(line)) {
            // A section that appears twice is searched in both places, and the first matching key
            // wins.
            inSection = SameNameIgnoringCase(*name, section);
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (auto kv = KeyValue(line); kv && SameNameIgnoringCase(kv->first, key)) {
            std::u16string value = kv->second;
            // The size check keeps a lone quotation mark from counting as both ends. Trimming came
            // earlier, so blanks inside the quotes survive.
            if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0]) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return std::nullopt;
}

int LeadingInt(const std::u16string& s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
        negative = s[i] == u'-';
        ++i;
    }
    int64_t value = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        value = value * 10 + (s[i] - u'0');
        // Clamping at each digit keeps the 64-bit value from overflowing however long the number
        // is.
        if (value > 0xFFFFFFFFLL) {
            value = 0xFFFFFFFFLL;
        }
    }
    // The result wraps to 32 bits: "4294967295" gives -1.
    return static_cast<int>(static_cast<uint32_t>(negative ? -value : value));
}

std::u16string CutToBuffer(std::u16string value, size_t bufferSize) {
    if (bufferSize == 0) {
        return {};
    }
    // One place is kept for the terminator, so size 4 cuts "abcdef" to "abc"; size 0 had to return
    // earlier or the subtraction would wrap.
    if (value.size() > bufferSize - 1) {
        value.resize(bufferSize - 1);
    }
    return value;
}

}  // namespace platform::profile

namespace platform {

// Both back ends: the system has no call that parses a profile from memory.
CProfileFile CProfileFile::FromText(const std::u16string& text) {
    CProfileFile file;
    // A new object starts as Missing, so success must be set here.
    file.m_refusal = FileRefusal::None;
    file.m_lines = profile::SplitLines(text);
    return file;
}

}  // namespace platform
