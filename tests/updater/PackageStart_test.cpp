// The package started is the package checked: a file put in its place by name
// after the package was opened to be verified never runs. Windows refuses the
// swap while that handle is open, so the checked program runs; here the swap
// succeeds and the start is refused with ERROR_FILE_INVALID.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "Updater/PackageProcess.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "tests/support/TestPrefix.h"

namespace {

TEST(PackageStart, AFileSwappedInByNameAfterTheCheckNeverRuns) {
    TestPrefix prefix;
    const std::u16string dir = u"D:\\Start" + ToText(platform::GetCurrentProcessId());
    ASSERT_TRUE(CreateDirByVk(dir));
    const std::u16string package = dir + u"\\xqinstaller.exe";
    const std::u16string other = dir + u"\\other.exe";
    std::filesystem::copy_file(VK_CHILD_HELPER, prefix.Host(package));
    TestPrefix::WriteHostFile(prefix.Host(other), "not a program\n");

    const platform::FileHandle held = OpenPackageToVerify(package);
    ASSERT_NE(held, platform::INVALID_FILE_HANDLE);
    const bool swapped = platform::MoveFileReplace(other, package);
    const std::atomic<bool> stop{false};
    const PackageRun run = RunPackage(held, package, dir, 20000, stop);
    platform::CloseHandle(held);

    EXPECT_NE(run.startError, platform::ERROR_BAD_EXE_FORMAT) << "the swapped file was started";
    if (swapped) {
        EXPECT_FALSE(run.started);
        EXPECT_EQ(run.startError, platform::ERROR_FILE_INVALID);
    } else {
        EXPECT_TRUE(run.started) << "error " << run.startError;
        EXPECT_EQ(run.exitCode, 2u) << "the checked program ran (its answer to unknown arguments)";
        EXPECT_EQ(TestPrefix::ReadHostFile(prefix.Host(other)), "not a program\n");
    }
}

}  // namespace
