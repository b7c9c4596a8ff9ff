#pragma once
// The settings file tests' fixture: a test prefix with the settings file at
// C:\vk\vkradodezudad.ini, and the checks that a read gave every built-in value
// or refused the file.

#include <gtest/gtest.h>

#include <string>

#include "AppSettings.h"
#include "tests/support/TestPrefix.h"

inline const std::u16string kIni = u"C:\\vk\\vkradodezudad.ini";

// Every key keeps its built-in value, as the settings table documents it.
void ExpectDefaults(const SettingsFile& f, bool international);

class SettingsFileTest : public testing::Test {
protected:
    void Write(const std::string& bytes) { TestPrefix::WriteHostFile(m_prefix.Host(kIni), bytes); }
    // Reads kIni and expects it refused for `reason`, every key at its built-in value.
    static void ExpectRefused(const std::string& reason);
    TestPrefix m_prefix;
};
