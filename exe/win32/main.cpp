// The installer as a Windows program: linked -mwindows (no console) and
// -municode. The words come from the system's UTF-16 command line rather than
// the runtime's narrow argv, which is in the ANSI code page.

#include <string>
#include <vector>

#include "MainApp.h"
#include "platform/Message.h"
#include "platform/Module.h"

int wmain(int, wchar_t**) {
    const std::vector<std::u16string> args = platform::GetCommandLineArguments();
    std::vector<const char16_t*> pointers;
    pointers.reserve(args.size() + 1);
    for (const std::u16string& arg : args) {
        pointers.push_back(arg.c_str());
    }
    pointers.push_back(nullptr);
    return InstallerMain(platform::GetModuleInstance(), static_cast<int>(args.size()), pointers.data());
}
