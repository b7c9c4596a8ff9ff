/*
 * Gives a test its own drive layout under a fresh temporary folder and points the platform's path
 * code at it through VK_PREFIX. The variable belongs to the whole process, so two live instances
 * would redirect each other. The destructor deletes the folder, unsets the variable and resets the
 * prefix again.
 */
#include "tests/support/TestPrefix.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <cctype>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/PathSpace.h"

namespace fs = std::filesystem;

TestPrefix::TestPrefix() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "vktest.XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) {
        ADD_FAILURE() << "cannot create a temporary folder";
        return;
    }
    m_root = made;
    ::setenv("VK_PREFIX", (m_root + "/prefix").c_str(), 1);
    // Must follow the setenv, so that PrefixDir below works from the new folder.
    platform::ResetPrefixForTesting();
    platform::PrefixDir();  // lays out c: and z:
    AddDrive('D');
}

TestPrefix::~TestPrefix() {
    // After a failed constructor m_root is empty, and the walk and the removal then find nothing.
    std::error_code ec;
    // Read-only files inside must not keep the folder alive.
    for (auto it = fs::recursive_directory_iterator(m_root, ec); it != fs::recursive_directory_iterator();
         ++it) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_root, ec);
    ::unsetenv("VK_PREFIX");
    platform::ResetPrefixForTesting();
}

std::string TestPrefix::DriveHost(char letter) const {
    // C: lies inside the prefix, other drives beside it: 'D' gives m_root + "/drive_d".
    if (letter == 'C' || letter == 'c') {
        return m_root + "/prefix/drive_c";
    }
    return m_root + "/drive_" + static_cast<char>(std::tolower(letter));
}

void TestPrefix::AddDrive(char letter) {
    std::string host = DriveHost(letter);
    fs::create_directories(host);
    platform::DefineDrive(static_cast<char16_t>(letter), host);
}

std::string TestPrefix::Host(const std::u16string& windowsPath) const {
    return platform::ToHostPath(windowsPath).value_or("");
}

std::string TestPrefix::ReadHostFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void TestPrefix::WriteHostFile(const std::string& hostPath, const std::string& bytes) {
    fs::create_directories(fs::path(hostPath).parent_path());
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
