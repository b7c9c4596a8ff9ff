#pragma once
// The openssl command line as an independent DES: its "enc -des-ecb" with the
// legacy provider, on bytes in temporary files.

#include <optional>
#include <string>

// Enciphers (or deciphers) with PKCS#5 padding under an 8-byte key; nullopt
// when the command fails (a wrong key shows up as a padding failure).
std::optional<std::string> OpensslDesEcb(const std::string& key, const std::string& input, bool decrypt);
