// The publisher's key this build carries, alone in its file: only this file
// sees VK_PUBLISHER_KEY, and an executable that links its own definition
// (tests/e2e/KeyedBuildKey.cpp) never pulls this one from the library.
#include "AppSettings.h"

#if !defined(VK_PUBLISHER_KEY)
#error "the publisher key is not defined; configure with CMake"
#endif

std::string BuiltInPublisherKey() {
    return VK_PUBLISHER_KEY;
}
