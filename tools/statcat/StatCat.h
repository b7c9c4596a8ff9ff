#pragma once
// statcat: deciphers captured statistics post bodies with the body key, so a
// person can read the record lines that were sent.

#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Runs the command with its arguments (without the program name); `in` is
// read when no file (or "-") is given. Returns the exit code: 0 every body
// deciphered, 1 a file unreadable or a body that does not decipher, 2 a usage error.
int RunStatCat(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// The record lines of one captured body text: a classic batch (a JSON array of
// {"body": hex}), a log-list batch ({"logs": [...]}, not enciphered), or bare hex
// bodies one per line. Lines that decipher are added even when another fails;
// false when any body fails, with the reason on `err`.
bool DecodeStatisticsBodies(const std::string& text, const std::string& name, const std::string& key,
                            std::vector<std::string>& lines, std::ostream& err);
// A record line's fields, each named by the layout its log name selects, else "field<n>".
std::vector<std::pair<std::string, std::string>> NamedRecordFields(const std::string& line);

// Prints the records of one captured body text: a classic batch (a JSON array
// of {"body": hex}), a log-list batch ({"logs": [...]}, printed as it is not
// enciphered), or bare hex bodies one per line. False when any body fails.
bool PrintStatisticsBodies(const std::string& text, const std::string& name, const std::string& key,
                           bool columns, std::ostream& out, std::ostream& err);
