// The main function of every test executable: GoogleTest's, with the proxy
// variables of the environment dropped before any test or thread starts.

#include <gmock/gmock.h>

#include "tests/support/ProxyEnvironment.h"

int main(int argc, char** argv) {
    DropProxyEnvironment();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
