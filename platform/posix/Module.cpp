/*
 * Reads the process's own command line from /proc and returns it as UTF-16 words; the two resource
 * lookups give an empty result for every input.
 */
#include "platform/Module.h"

#include <fstream>
#include <iterator>

#include "platform/CodePage.h"

namespace platform {

std::vector<std::u16string> GetCommandLineArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::u16string> words;
    // Each word ends in a NUL, so "a\0\0b\0" gives "a", an empty word and "b", and the last NUL
    // adds no fourth word.
    for (size_t begin = 0; begin < bytes.size();) {
        const size_t end = bytes.find('\0', begin);
        const size_t stop = end == std::string::npos ? bytes.size() : end;
        words.push_back(HostToUtf16(std::string_view(bytes).substr(begin, stop - begin)));
        begin = stop + 1;
    }
    return words;
}

std::span<const uint8_t> FindModuleResource(std::u16string_view, int) {
    return {};
}

std::vector<std::u16string> LoadModuleStringBlock(uint16_t, uint16_t) {
    return {};
}

}  // namespace platform
