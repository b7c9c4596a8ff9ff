// The profile (INI) reader on any file: it never crashes, cuts every value to
// the buffer, finds names whatever their case, reads numbers from the same value
// it returns as text, and reads back what was just written.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/PathSpace.h"
#include "platform/Profile.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kAbsent[] = u"\x01";  // no value read from a file can be this

// A folder of this process under TMPDIR holding the prefix and the file, removed at exit.
struct Scratch {
    std::string dir;
    std::string file;
    std::u16string path;
};

const Scratch& GetScratch() {
    static const Scratch scratch = [] {
        std::string pattern = (fs::temp_directory_path() / "vkfuzz.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        ::setenv("VK_PREFIX", (pattern + "/prefix").c_str(), 1);
        platform::ResetPrefixForTesting();
        const std::string file = pattern + "/profile.ini";
        return Scratch{pattern, file, platform::FromHostPath(file)};
    }();
    // Registered after the folder's record is made, so it runs before that is destroyed.
    static const bool cleanup = std::atexit([] {
                                    std::error_code ec;
                                    fs::remove_all(GetScratch().dir, ec);
                                }) == 0;
    (void)cleanup;
    return scratch;
}

std::u16string Upper(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return text;
}

void CheckKey(const std::u16string& path, const std::u16string& section, const std::u16string& key) {
    const std::u16string full = platform::GetPrivateProfileString(section, key, kAbsent, 4096, path);
    if (full != platform::GetPrivateProfileString(Upper(section), Upper(key), kAbsent, 4096, path)) {
        std::abort();
    }
    for (size_t buffer : {1, 2, 16}) {
        const std::u16string cut = platform::GetPrivateProfileString(section, key, kAbsent, buffer, path);
        if (cut.size() > buffer - 1 || full.compare(0, cut.size(), cut) != 0) {
            std::abort();
        }
    }
    const int number = platform::GetPrivateProfileInt(section, key, -7, path);
    if (full == kAbsent && number != -7) {
        std::abort();
    }
    if (full.empty() && number != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Scratch& scratch = GetScratch();
    {
        std::ofstream out(scratch.file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (const char16_t* key : {u"Log", u"DnsServers", u"SpareRegion1", u"LogKey", u"x"}) {
        CheckKey(scratch.path, u"Debug", key);
    }
    CheckKey(scratch.path, u"", u"");

    if (!platform::WritePrivateProfileString(u"Fuzz", u"Written", u"a value", scratch.path) ||
        platform::GetPrivateProfileString(u"fuzz", u"written", kAbsent, 64, scratch.path) != u"a value") {
        std::abort();
    }
    return 0;
}
