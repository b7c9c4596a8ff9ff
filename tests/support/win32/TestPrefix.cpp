// The test's path space on Windows: the system's drives. D: is a scratch drive:
// the one the test harness provides (scripts/wine.sh gives an empty one to every
// run), else one made for the test (as "subst" makes one) over a temporary folder.
// C: is the system's own; tests that write to it run one at a time.
#include "tests/support/TestPrefix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/PathSpace.h"
#include "platform/System.h"

namespace fs = std::filesystem;

namespace {
fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
}  // namespace

TestPrefix::TestPrefix() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path folder =
        fs::temp_directory_path() / ("vktest." + std::to_string(platform::GetCurrentProcessId()) + "." +
                                     std::to_string(counter++) + "." + std::to_string(stamp));
    std::error_code ec;
    if (!fs::create_directories(folder, ec)) {
        ADD_FAILURE() << "cannot create a temporary folder";
        return;
    }
    m_root = Utf8Of(folder);
    AddDrive('D');
}

TestPrefix::~TestPrefix() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(PathOf(m_root), ec);
         it != fs::recursive_directory_iterator(); ++it) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(PathOf(m_root), ec);
}

std::string TestPrefix::DriveHost(char letter) const {
    if (letter == 'C' || letter == 'c' ||
        platform::GetDriveType(std::u16string(1, static_cast<char16_t>(letter))) !=
            platform::DRIVE_NO_ROOT_DIR) {
        return std::string(1, static_cast<char>(std::toupper(letter))) + ":";
    }
    return m_root + "\\drive_" + static_cast<char>(std::tolower(letter));
}

void TestPrefix::AddDrive(char letter) {
    if (platform::GetDriveType(std::u16string(1, static_cast<char16_t>(letter))) !=
        platform::DRIVE_NO_ROOT_DIR) {
        return;  // the harness's scratch drive
    }
    const std::string host = DriveHost(letter);
    std::error_code ec;
    fs::create_directories(PathOf(host), ec);
    if (!platform::DefineDrive(static_cast<char16_t>(letter), host)) {
        ADD_FAILURE() << "cannot define drive " << letter << ": over " << host;
    }
}

std::string TestPrefix::Host(const std::u16string& windowsPath) const {
    return platform::ToHostPath(windowsPath).value_or("");
}

std::string TestPrefix::ReadHostFile(const std::string& hostPath) {
    std::ifstream in(PathOf(hostPath), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void TestPrefix::WriteHostFile(const std::string& hostPath, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(PathOf(hostPath).parent_path(), ec);
    std::ofstream out(PathOf(hostPath), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
