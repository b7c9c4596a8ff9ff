#include "tests/support/SampleLauncher.h"

#include "commonlib/util/FileUtils.h"
#include "platform/File.h"

void PlaceSampleLauncher(const TestPrefix& prefix, const std::u16string& dir, const std::u16string& exeName,
                         const std::string& version, const std::string& program) {
    CreateDirByVk(dir + u"\\bin");
    const std::u16string exe = dir + u"\\" + exeName;
    TestPrefix::WriteHostFile(prefix.Host(exe), TestPrefix::ReadHostFile(program));
    platform::SetFileExecutable(exe);
    TestPrefix::WriteHostFile(prefix.Host(dir + u"\\hlupdate.ini"),
                              "[Setting]\r\nVersion=" + version + "\r\n");
}
