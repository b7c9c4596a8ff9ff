/*
 * Sets up a launcher folder inside the test prefix and counts running processes by executable
 * path. Windows paths go to the platform calls as they are, while the file writes need prefix.Host
 * to turn them into host paths.
 */
#include "tests/support/SampleLauncher.h"

#include "commonlib/util/FileUtils.h"
#include "platform/File.h"
#include "platform/Process.h"

void PlaceSampleLauncher(const TestPrefix& prefix, const std::u16string& dir, const std::u16string& exeName,
                         const std::string& version, const std::string& program) {
    CreateDirByVk(dir + u"\\bin");
    const std::u16string exe = dir + u"\\" + exeName;
    TestPrefix::WriteHostFile(prefix.Host(exe), TestPrefix::ReadHostFile(program));
    // Needs the file to exist, so it follows the write.
    platform::SetFileExecutable(exe);
    TestPrefix::WriteHostFile(prefix.Host(dir + u"\\hlupdate.ini"),
                              "[Setting]\r\nVersion=" + version + "\r\n");
}

int ProcessesOfImage(const std::u16string& image) {
    int count = 0;
    for (const platform::ProcessEntry& entry : platform::CreateProcessSnapshot()) {
        // Adds 1 for a match and 0 otherwise; entries with process id 0 are passed over before
        // their image name is asked for.
        count += entry.processId != 0 && platform::GetProcessImageFileName(entry.processId) == image;
    }
    return count;
}
