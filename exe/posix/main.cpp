// The installer's executable: hands the argument vector, as UTF-16, to the entry routine.

#include <string>
#include <vector>

#include "MainApp.h"
#include "platform/CodePage.h"

int main(int argc, char** argv) {
    std::vector<std::u16string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        args.push_back(platform::HostToUtf16(argv[i]));  // a host path among them keeps its bytes
    }
    std::vector<const char16_t*> pointers;
    for (const std::u16string& arg : args) {
        pointers.push_back(arg.c_str());
    }
    pointers.push_back(nullptr);
    return InstallerMain(platform::GetModuleInstance(), argc, pointers.data());
}
