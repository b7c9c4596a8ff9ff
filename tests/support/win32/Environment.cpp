// The environment on Windows: _putenv_s, which also sets the process's own block
// (child processes, death tests included, inherit it); an empty value removes a variable.
#include "tests/support/Environment.h"

#include <stdlib.h>

void SetEnvironmentVariableForTest(const char* name, const char* value) {
    ::_putenv_s(name, value);
}

void UnsetEnvironmentVariableForTest(const char* name) {
    ::_putenv_s(name, "");
}
