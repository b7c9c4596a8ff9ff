#pragma once
// A throw-away Windows path space for one test: its own prefix in a temporary
// folder, drive C: and D: as two separate host folders (more can be added).

#include <string>

class TestPrefix {
public:
    TestPrefix();
    ~TestPrefix();
    TestPrefix(const TestPrefix&) = delete;
    TestPrefix& operator=(const TestPrefix&) = delete;

    // Host folder of the whole prefix and of a drive ('C', 'D', ...).
    const std::string& Root() const { return m_root; }
    std::string DriveHost(char letter) const;
    // Adds a drive backed by a new host folder.
    void AddDrive(char letter);
    // Host path of a Windows path on one of the test's drives.
    std::string Host(const std::u16string& windowsPath) const;

    static std::string ReadHostFile(const std::string& hostPath);
    static void WriteHostFile(const std::string& hostPath, const std::string& bytes);

private:
    std::string m_root;
};
