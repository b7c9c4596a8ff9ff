// A stand-in for the launcher's installer package, for tests and demos. It
// understands /S "/unpack=DIR" /launch=off, maps DIR through the installer's
// own path space (VK_PREFIX) and lays out a launcher installation there: the
// launcher program, "hlupdate.ini" with its version, "uninst.exe" and "bin".
// Its arguments are written to "package_args.txt" in DIR.
//
// Environment, for tests: VK_SAMPLE_VERSION (default "2.2.0"),
// VK_SAMPLE_LAUNCHER_NAME (default by build), VK_SAMPLE_EXIT (an exit code to
// end with after unpacking), VK_SAMPLE_NO_LAUNCHER (leave the launcher out).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "commonlib/util/Encoding.h"
#include "platform/File.h"
#include "platform/PathSpace.h"

namespace {

std::string EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool WriteFile(const std::u16string& path, const std::string& bytes) {
    FILE* file = platform::OpenStdioFile(path, "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

std::string ReadHostFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates every missing folder of a Windows path.
void CreateFolders(const std::u16string& dir) {
    for (size_t pos = dir.find(u'\\', 3); ; pos = dir.find(u'\\', pos + 1)) {
        platform::CreateDirectory(dir.substr(0, pos));
        if (pos == std::u16string::npos) {
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::u16string dir;
    bool silent = false;
    std::string args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        args += arg + "\n";
        if (arg == "/S") {
            silent = true;
        } else if (arg.rfind("/unpack=", 0) == 0) {
            dir = FromUtf8(arg.substr(8));
        }
    }
    if (!silent || dir.empty()) {
        std::fprintf(stderr, "usage: %s /S \"/unpack=DIR\" /launch=off\n", argv[0]);
        return 2;
    }
    while (dir.size() > 3 && dir.back() == u'\\') {
        dir.pop_back();
    }
    CreateFolders(dir + u"\\bin");
    const std::string version = EnvOr("VK_SAMPLE_VERSION", "2.2.0");
    const std::u16string launcher = FromUtf8(EnvOr("VK_SAMPLE_LAUNCHER_NAME", VK_SAMPLE_LAUNCHER_DEFAULT));
    bool ok = WriteFile(dir + u"\\package_args.txt", args) &&
              WriteFile(dir + u"\\hlupdate.ini", "[Setting]\r\nVersion=" + version + "\r\n") &&
              WriteFile(dir + u"\\uninst.exe", "uninstall\n") &&
              WriteFile(dir + u"\\bin\\test_app.ini", "[Debug]\r\nTestClient=0\r\n");
    if (ok && std::getenv("VK_SAMPLE_NO_LAUNCHER") == nullptr) {
        const std::u16string target = dir + u"\\" + launcher;
        ok = WriteFile(target, ReadHostFile(VK_SAMPLE_LAUNCHER_PROGRAM)) && platform::SetFileExecutable(target);
    }
    if (!ok) {
        std::fprintf(stderr, "cannot unpack into %s\n", ToUtf8(dir).c_str());
        return 3;
    }
    return std::atoi(EnvOr("VK_SAMPLE_EXIT", "0").c_str());
}
