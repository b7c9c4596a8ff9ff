#include "tests/telemetry/OpensslCli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string Hex(const std::string& bytes) {
    std::string hex;
    char byte[3];
    for (unsigned char c : bytes) {
        std::snprintf(byte, sizeof(byte), "%02X", c);
        hex += byte;
    }
    return hex;
}

}  // namespace

std::optional<std::string> OpensslDesEcb(const std::string& key, const std::string& input, bool decrypt) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "vkdes.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::nullopt;
    }
    const fs::path dir = pattern;
    const fs::path in = dir / "in";
    const fs::path out = dir / "out";
    std::ofstream(in, std::ios::binary) << input;
    const std::string command = std::string("openssl enc -des-ecb") + (decrypt ? " -d" : "") + " -K " +
                                Hex(key) + " -provider legacy -provider default -in '" + in.string() +
                                "' -out '" + out.string() + "' 2>/dev/null";
    std::optional<std::string> result;
    if (std::system(command.c_str()) == 0) {
        std::ifstream file(out, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        result = bytes.str();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}
