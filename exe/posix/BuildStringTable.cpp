// The string table of a Linux executable: an ELF file has no resource section,
// so the three strings are compiled in from the build configuration.

#include "AppSettings.h"

#if !defined(VK_BUILD_CHANNEL) || !defined(VK_BUILD_GAME_ID) || !defined(VK_BUILD_GAME_NAME)
#error "build strings are not defined; configure with CMake"
#endif

const StringTable& BuildStringTable() {
    static const StringTable table = {
        {1, {nullptr, u"" VK_BUILD_CHANNEL, u"" VK_BUILD_GAME_ID, u"" VK_BUILD_GAME_NAME}},
    };
    return table;
}
