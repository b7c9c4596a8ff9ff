#pragma once
// The sample launcher placed as an installed one, for tests of what the
// installer does when it finds a launcher at start-up, and the count of the
// sample programs still running from a path.

#include <string>

#include "tests/support/TestPrefix.h"

// Copies `program` (the built sample launcher) to `dir`\`exeName`, makes it
// executable, and writes "bin" and "hlupdate.ini" with `version`.
void PlaceSampleLauncher(const TestPrefix& prefix, const std::u16string& dir, const std::u16string& exeName,
                         const std::string& version, const std::string& program);

// The running processes whose executable is `image`, a Windows path.
int ProcessesOfImage(const std::u16string& image);
