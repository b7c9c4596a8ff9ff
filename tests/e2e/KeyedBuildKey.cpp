// The key of vkinstaller_keyed, linked in place of the library's BuiltInKey.cpp,
// so that the executable is what a build configured with VK_PUBLISHER_KEY makes.
#include "tests/e2e/KeyedBuildKey.h"
#include "AppSettings.h"

std::string BuiltInPublisherKey() {
    return kKeyedBuildPublicKey;
}
