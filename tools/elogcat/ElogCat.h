#pragma once
// elogcat: deciphers run logs (.elog) and prints their lines.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

// Runs the command with its arguments (without the program name). Returns the
// exit code: 0 every file read whole; 1 a file missing, not a regular file or
// cut inside a record, or a failed write to the output; 2 a usage error.
int RunElogCat(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Prints the records of `size` bytes of a run log read from `in`, deciphered
// with a 16-character key. False, after the whole records before it, when the
// bytes end inside a record or `out` fails (that failure is left to the caller
// to report); `name` labels the messages.
bool PrintRecords(std::istream& in, uint64_t size, const std::string& name, const std::string& keyText,
                  bool raw, std::ostream& out, std::ostream& err);
