// Settings files that are not regular files, as only a POSIX system makes them
// for a test: a FIFO, and a link to a device. Linux only (tests/settings/CMakeLists.txt).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/settings/SettingsFileTest.h"

namespace {

TEST_F(SettingsFileTest, FifosAndDevicesAreRefused) {
    const std::string host = m_prefix.Host(kIni);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(host.c_str(), 0600), 0); }},
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", host); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        ExpectRefused("not a regular file");
        std::filesystem::remove(host);
    }
}

}  // namespace
