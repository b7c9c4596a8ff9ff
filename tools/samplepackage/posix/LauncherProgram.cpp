// On Linux the package reads the launcher the build made beside it
// (VK_SAMPLE_LAUNCHER_PROGRAM, a host path).

#include "tools/samplepackage/LauncherProgram.h"

#include <fstream>
#include <iterator>

namespace sample {

std::string LauncherProgram() {
    std::ifstream in(VK_SAMPLE_LAUNCHER_PROGRAM, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace sample
