#pragma once
// vkget: a command-line downloader on the download engine, for people and scripts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct VkGetOptions {
    std::string url;
    std::string output;
    std::optional<uint64_t> size;
    std::string md5;  // lower-case hex, or empty
    std::string cdnHost;
    uint64_t minSpeed = 0;
    uint64_t limitRate = 0;  // bytes per second for the whole download, 0 none
    std::vector<std::string> addresses;
    bool help = false;
};

// Exit codes.
inline constexpr int kVkGetOk = 0;
inline constexpr int kVkGetDownloadFailed = 1;
inline constexpr int kVkGetUsage = 2;
inline constexpr int kVkGetNoSize = 3;
inline constexpr int kVkGetDigestMismatch = 4;
inline constexpr int kVkGetInterrupted = 130;

// Parses the arguments after the program name; nullopt with `error` set when they do not make sense.
std::optional<VkGetOptions> ParseVkGetArguments(const std::vector<std::string>& args, std::string& error);
const char* VkGetUsage();
// What a failed download's result pair means, for the message.
std::string DescribeResult(int32_t type, int32_t code);
// Runs the whole download; returns the exit code.
int RunVkGet(const VkGetOptions& options);
// The line a finished download ends with: the file's size, the run's time and
// the average speed of the transfer (`transferred` bytes over `transferSeconds`,
// left out when nothing was transferred).
std::string VkGetSummary(uint64_t size, double seconds, uint64_t transferred, double transferSeconds);
