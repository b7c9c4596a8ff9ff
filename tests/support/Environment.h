#pragma once
// Sets and removes variables of this process's environment, for tests of code
// that reads them (VK_TRACE, ...). Call before any other thread reads the environment.

// Sets name to value (replacing it).
void SetEnvironmentVariableForTest(const char* name, const char* value);
// Removes name.
void UnsetEnvironmentVariableForTest(const char* name);
