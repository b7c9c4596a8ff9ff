/*
 * Turns version text into three comparable numbers and finds that text in a description body.
 * Parsing is all or nothing: a fault anywhere gives a zero CVersion with valid unset.
 * ReadVersionFromBody returns the text unchecked, so its result still has to go through Parse.
 */
#include "Updater/Version.h"

#include <tuple>

#include "commonlib/util/Encoding.h"

namespace {

constexpr uint32_t kComponentLimit = 65534;

// Reads one decimal component at `pos`; false without a digit or above the limit.
bool ReadComponent(std::u16string_view text, size_t& pos, uint16_t& out) {
    uint32_t value = 0;
    size_t start = pos;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
        value = value * 10 + static_cast<uint32_t>(text[pos] - u'0');
        // Checked after each digit, so a long run of digits stops before uint32_t can wrap:
        // "65535" fails at its fifth digit. Leading zeros pass.
        if (value > kComponentLimit) {
            return false;
        }
        ++pos;
    }
    out = static_cast<uint16_t>(value);
    return pos > start;
}

}  // namespace

CVersion CVersion::Parse(std::u16string_view text) {
    const std::u16string trimmed = Trim(text);
    std::u16string_view core = trimmed;
    CVersion version;
    size_t pos = 0;
    uint16_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && (pos >= core.size() || core[pos++] != u'.')) {
            return CVersion{};
        }
        if (!ReadComponent(core, pos, *parts[i])) {
            return CVersion{};
        }
    }
    version.valid = pos == core.size();
    return version.valid ? version : CVersion{};
}

bool CVersion::IsOlderThan(const CVersion& other) const {
    if (!valid || !other.valid) {
        return false;
    }
    // Compared as numbers from the left, so 1.9.9 is older than 1.10.0.
    return std::tie(major, minor, patch) < std::tie(other.major, other.minor, other.patch);
}

std::optional<std::u16string> ReadVersionFromBody(const std::string& body) {
    std::u16string text = FromUtf8(body);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) {
            end = text.size();
        }
        std::u16string line = Trim(std::u16string_view(text).substr(start, end - start));
        size_t equals = line.find(u'=');
        // "Version=" matches and yields an empty string, not nullopt.
        if (equals != std::u16string::npos &&
            Trim(std::u16string_view(line).substr(0, equals)) == u"Version") {
            return Trim(std::u16string_view(line).substr(equals + 1));
        }
        start = end + 1;
    }
    return std::nullopt;
}
