#pragma once
// Launcher and package versions: three dotted decimal numbers, each at most
// 65534, compared in order. An invalid text is never older or newer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct CVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
    bool valid = false;

    // Three decimal numbers separated by dots, white space allowed around the
    // whole text only, nothing else.
    static CVersion Parse(std::u16string_view text);
    // True only when both are valid and this one is smaller.
    bool IsOlderThan(const CVersion& other) const;
};

// The first "Version = value" line of a description body (UTF-8), in any
// section: key and value trimmed, the key matched exactly. nullopt without one.
std::optional<std::u16string> ReadVersionFromBody(const std::string& body);
