#pragma once
// statcat: deciphers captured statistics post bodies with the body key, so a
// person can read the record lines that were sent.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

// Runs the command with its arguments (without the program name); `in` is
// read when no file (or "-") is given. Returns the exit code: 0 every body
// deciphered, 1 a file unreadable or a body that does not decipher, 2 a usage error.
int RunStatCat(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// Prints the records of one captured body text: a classic batch (a JSON array
// of {"body": hex}), a log-list batch ({"logs": [...]}, printed as it is not
// enciphered), or bare hex bodies one per line. False when any body fails.
bool PrintStatisticsBodies(const std::string& text, const std::string& name, const std::string& key,
                           bool columns, std::ostream& out, std::ostream& err);
