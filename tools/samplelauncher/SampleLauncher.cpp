// A stand-in for the game launcher, for tests and demos: it appends its
// arguments (one per line, then a blank line) to "launcher_args.txt" beside
// itself and exits. Started without arguments while a file "launcher_stay" is
// beside it, it writes "launcher_running" there and waits until it is ended; the
// installer always passes arguments, so a launcher it starts never lingers.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "commonlib/util/FileUtils.h"
#include "platform/File.h"
#include "platform/PathSpace.h"

namespace {

bool Append(const std::u16string& path, const std::string& text) {
    FILE* file = platform::OpenStdioFile(path, "ab");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::u16string folder = GetParentDir(platform::GetModuleFileName());
    std::string text;
    for (int i = 1; i < argc; ++i) {
        text += std::string(argv[i]) + "\n";
    }
    if (!Append(folder + u"\\launcher_args.txt", text + "\n")) {
        return 1;
    }
    if (argc == 1 && GetFileSize(folder + u"\\launcher_stay") >= 0) {
        Append(folder + u"\\launcher_running", "1");
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    return 0;
}
