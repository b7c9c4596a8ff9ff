#pragma once
// elogcat: deciphers run logs (.elog) and prints their lines.

#include <ostream>
#include <string>
#include <vector>

// Runs the command with its arguments (without the program name). Returns the
// exit code: 0 every file read whole, 1 a file missing or cut inside a record,
// 2 a usage error.
int RunElogCat(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
