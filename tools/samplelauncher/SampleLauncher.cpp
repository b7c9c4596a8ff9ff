// A stand-in for the game launcher, for tests and demos: it appends its
// arguments (one per line, then a blank line) to "launcher_args.txt" beside
// itself and exits. Started without arguments while a file "launcher_stay" is
// beside it, it writes "launcher_running" there and waits until it is ended; the
// installer always passes arguments, so a launcher it starts never lingers.
// The arguments are the system's (UTF-16 on Windows), written as UTF-8.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/File.h"
#include "platform/Module.h"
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

int main() {
    const std::u16string folder = GetParentDir(platform::GetModuleFileName());
    const std::vector<std::u16string> args = platform::GetCommandLineArguments();
    std::string text;
    for (size_t i = 1; i < args.size(); ++i) {
        text += ToUtf8(args[i]) + "\n";
    }
    if (!Append(folder + u"\\launcher_args.txt", text + "\n")) {
        return 1;
    }
    if (args.size() <= 1 && GetFileSize(folder + u"\\launcher_stay") >= 0) {
        Append(folder + u"\\launcher_running", "1");
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    return 0;
}
