// A stand-in for the launcher's installer package, for tests and demos. It
// understands /S "/unpack=DIR" /launch=off, maps DIR through the installer's
// own path space (VK_PREFIX) and lays out a launcher installation there: the
// launcher program, "hlupdate.ini" with its version, "uninst.exe" and "bin".
// Its arguments are written to "package_args.txt" in DIR. It carries the
// launcher program it lays out (LauncherProgram.h: one way per system).
//
// A "sample_package.ini" beside the package changes it, for tests: [Sample]
// "Version" (default VK_SAMPLE_VERSION, "2.2.0"), "LauncherName" (default by build), "Exit" (the
// exit code after unpacking, default 0), "Launcher" (0 leaves the launcher out),
// "Hang" (1: after unpacking it keeps running until it is ended).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "platform/PathSpace.h"
#include "platform/Profile.h"
#include "tools/samplepackage/LauncherProgram.h"

namespace {

std::u16string Setting(const char16_t* key, const std::u16string& fallback) {
    const std::u16string file = GetParentDir(platform::GetModuleFileName()) + u"\\sample_package.ini";
    return platform::GetPrivateProfileString(u"Sample", key, fallback, 260, file);
}

bool WriteFile(const std::u16string& path, const std::string& bytes) {
    FILE* file = platform::OpenStdioFile(path, "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// Creates every missing folder of a Windows path.
void CreateFolders(const std::u16string& dir) {
    for (size_t pos = dir.find(u'\\', 3);; pos = dir.find(u'\\', pos + 1)) {
        platform::CreateDirectory(dir.substr(0, pos));
        if (pos == std::u16string::npos) {
            break;
        }
    }
}

}  // namespace

int main() {
    const std::vector<std::u16string> words = platform::GetCommandLineArguments();
    std::u16string dir;
    bool silent = false;
    std::string args;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string arg = ToUtf8(words[i]);
        args += arg + "\n";
        if (arg == "/S") {
            silent = true;
        } else if (arg.rfind("/unpack=", 0) == 0) {
            dir = FromUtf8(arg.substr(8));
        }
    }
    if (!silent || dir.empty()) {
        std::fprintf(stderr, "usage: vk_samplepackage /S \"/unpack=DIR\" /launch=off\n");
        return 2;
    }
    while (dir.size() > 3 && dir.back() == u'\\') {
        dir.pop_back();
    }
    CreateFolders(dir + u"\\bin");
    const std::string version = ToUtf8(Setting(u"Version", u"" VK_SAMPLE_VERSION));
    const std::u16string launcher = Setting(u"LauncherName", FromUtf8(VK_SAMPLE_LAUNCHER_DEFAULT));
    bool ok = WriteFile(dir + u"\\package_args.txt", args) &&
              WriteFile(dir + u"\\hlupdate.ini", "[Setting]\r\nVersion=" + version + "\r\n") &&
              WriteFile(dir + u"\\uninst.exe", "uninstall\n") &&
              WriteFile(dir + u"\\bin\\test_app.ini", "[Debug]\r\nTestClient=0\r\n");
    if (ok && Setting(u"Launcher", u"1") != u"0") {
        const std::u16string target = dir + u"\\" + launcher;
        const std::string program = sample::LauncherProgram();
        ok = !program.empty() && WriteFile(target, program) && platform::SetFileExecutable(target);
    }
    if (!ok) {
        std::fprintf(stderr, "cannot unpack into %s\n", ToUtf8(dir).c_str());
        return 3;
    }
    if (Setting(u"Hang", u"0") == u"1") {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    return std::atoi(ToUtf8(Setting(u"Exit", u"0")).c_str());
}
