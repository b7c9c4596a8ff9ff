#pragma once
// Helpers of the telemetry tests: a fixed clock and the decoding of posted
// statistics bodies back into record lines and columns.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/LocalTime.h"

// 2026-03-04 05:06:07, as "ftime" shows it.
platform::SystemTime FixedTime();
inline constexpr const char* kFixedTimeText = "2026-03-04 05:06:07";

// The record lines of a classic-format post body: every "body" deciphered with
// the key; a body that does not decode adds "<undecodable>".
std::vector<std::string> DecodeBodies(const std::string& postText, const std::string& key);
// Two hex digits per byte, written here rather than by the installer's own
// formatting, which the tests check against.
std::string HexOf(const void* bytes, size_t size, bool upper);
// A record line split at its tabs.
std::vector<std::string> Columns(const std::string& line);
