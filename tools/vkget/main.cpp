// vkget URL -o FILE [...]: see VkGetUsage.
#include <cstdio>

#include "tools/vkget/VkGet.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    std::optional<VkGetOptions> options = ParseVkGetArguments(args, error);
    // Wrong arguments print the reason and the usage on standard error and exit with 2.
    if (!options) {
        std::fprintf(stderr, "vkget: %s\n%s", error.c_str(), VkGetUsage());
        return kVkGetUsage;
    }
    // Help that was asked for is a success: it goes to standard output, where it can be piped.
    if (options->help) {
        std::fputs(VkGetUsage(), stdout);
        return kVkGetOk;
    }
    return RunVkGet(*options);
}
