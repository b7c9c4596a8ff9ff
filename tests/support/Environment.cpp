// The environment on POSIX: setenv and unsetenv.
#include "tests/support/Environment.h"

#include <stdlib.h>

void SetEnvironmentVariableForTest(const char* name, const char* value) {
    ::setenv(name, value, 1);
}

void UnsetEnvironmentVariableForTest(const char* name) {
    ::unsetenv(name);
}
