// On Windows the package carries the launcher as its resource "LAUNCHER" 1
// (launcher.rc.in), as a real installer package carries what it unpacks.

#include "tools/samplepackage/LauncherProgram.h"

#include "platform/Module.h"

namespace sample {

std::string LauncherProgram() {
    const auto bytes = platform::FindModuleResource(u"LAUNCHER", 1);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace sample
