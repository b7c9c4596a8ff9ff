// The trace channel's switch: off by default, even when standard error is a
// terminal (the Windows channel is seen only by a debugger); on with VK_TRACE.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/System.h"

namespace {

// Makes standard error a terminal: the far side of a new pseudo-terminal.
bool StandardErrorOnATerminal() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return false;
    }
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    return terminal >= 0 && ::dup2(terminal, STDERR_FILENO) == STDERR_FILENO && ::isatty(STDERR_FILENO) != 0;
}

}  // namespace

// The switch is read once per process, so each case runs in a child started afresh.
TEST(TraceSwitch, IsOffOnATerminalUnlessVkTraceAsks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* value;  // null: unset
        bool enabled;
    };
    const Row rows[] = {{nullptr, false}, {"0", false}, {"", false}, {"1", true}, {"yes", true}};
    for (const Row& row : rows) {
        if (row.value != nullptr) {
            ::setenv("VK_TRACE", row.value, 1);
        } else {
            ::unsetenv("VK_TRACE");
        }
        EXPECT_EXIT(
            {
                if (!StandardErrorOnATerminal()) {
                    std::_Exit(3);
                }
                std::_Exit(platform::DebugOutputEnabled() ? 1 : 0);
            },
            testing::ExitedWithCode(row.enabled ? 1 : 0), "")
            << (row.value != nullptr ? row.value : "unset");
    }
    ::unsetenv("VK_TRACE");
}
