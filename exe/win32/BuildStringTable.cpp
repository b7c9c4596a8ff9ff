// The string table of a Windows executable: the strings of its resource
// (exe/win32/strings.rc.in), simplified Chinese, read once.

#include <string>
#include <vector>

#include "AppSettings.h"
#include "platform/Module.h"

namespace {

constexpr uint16_t kLanguage = 0x0804;

}  // namespace

const StringTable& BuildStringTable() {
    static const std::vector<std::u16string> strings = platform::LoadModuleStringBlock(1, kLanguage);
    static const StringTable table = [] {
        StringTable built;
        if (strings.size() == 16) {
            StringTableBlock block;
            block.blockId = 1;
            for (size_t i = 0; i < 16; ++i) {
                // An empty entry is what the resource compiler writes for a missing string.
                block.strings[i] = strings[i].empty() ? nullptr : strings[i].c_str();
            }
            built.push_back(block);
        }
        return built;
    }();
    return table;
}
