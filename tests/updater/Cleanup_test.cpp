// The clean-up before a reinstall on real folders with real programs running
// from them: whatever folder was typed, only the found launcher's own folder is
// cleaned, and there only the launcher's own programs are ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Updater/Installation.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "tests/support/PollUntil.h"
#include "tests/support/TestPrefix.h"
#include "tests/updater/InstallTestBench.h"

namespace {

using namespace std::chrono_literals;

// One layout for every row: the launcher's folder, a sibling spelt in another
// case, a launcher kept straight in "D:\Games" beside another game, and a
// program and a "bin" and "patch" in the drive's root; "D:\Link" leads to the
// launcher's folder; "D:\Linked\bin" leads to "D:\OtherApp"; "D:\Games\Root"
// leads to the drive's root.
const std::vector<std::u16string> kPrograms = {
    u"D:\\Games\\Solvane\\Solvane.exe",
    u"D:\\Games\\Solvane\\bin\\game.exe",
    u"D:\\Games\\Solvane\\tools\\helper.exe",
    u"D:\\Games\\solvane\\Solvane.exe",
    u"D:\\Games\\Solvane.exe",
    u"D:\\Games\\OtherGame\\game.exe",
    u"D:\\OtherApp\\app.exe",
    u"D:\\bin\\tool.exe",
};
const std::vector<std::u16string> kFiles = {
    u"D:\\Games\\Solvane\\patch\\p.dat",
    u"D:\\Games\\Solvane\\hlupdate.ini",
    u"D:\\Games\\Solvane\\GameSettings.ini",
    u"D:\\Games\\Solvane\\saves.dat",
    u"D:\\Games\\solvane\\bin\\b.dat",
    u"D:\\Games\\solvane\\patch\\p.dat",
    u"D:\\Games\\solvane\\GameSettings.ini",
    u"D:\\Games\\OtherGame\\save.dat",
    u"D:\\bin\\b.dat",
    u"D:\\patch\\p.dat",
};

struct CleanupCase {
    const char* name;
    std::u16string typed;     // the installation folder the install starts with
    std::u16string launcher;  // the launcher found at start-up
    bool cleaned;
    std::set<std::u16string> ended;  // of kPrograms; the others must still run
    std::set<std::u16string> gone;   // of kPrograms and kFiles; the others must be there
};

void PrintTo(const CleanupCase& row, std::ostream* out) {
    *out << row.name;
}

class ReinstallCleanup : public testing::TestWithParam<CleanupCase> {
protected:
    void SetUp() override {
        for (const std::u16string& file : kFiles) {
            ASSERT_TRUE(CreateDirByVk(GetParentDir(file)));
            TestPrefix::WriteHostFile(m_prefix.Host(file), "keep");
        }
        for (const std::u16string& program : kPrograms) {
            m_running[program] =
                std::make_unique<StayingLauncher>(m_prefix, GetParentDir(program), GetFileName(program));
        }
        std::filesystem::create_directory_symlink(m_prefix.Host(u"D:\\Games\\Solvane"),
                                                  m_prefix.Host(u"D:\\Link"));
        std::filesystem::create_directory_symlink(m_prefix.DriveHost('D'), m_prefix.Host(u"D:\\Games\\Root"));
        // A launcher folder whose "bin" leads to another program's folder.
        ASSERT_TRUE(CreateDirByVk(u"D:\\Linked"));
        std::filesystem::create_directory_symlink(m_prefix.Host(u"D:\\OtherApp"),
                                                  m_prefix.Host(u"D:\\Linked\\bin"));
        ASSERT_TRUE(PollUntil(
            [&] {
                for (const std::u16string& program : kPrograms) {
                    if (GetFileSize(GetParentDir(program) + u"\\launcher_running") < 0) {
                        return false;
                    }
                }
                return true;
            },
            20s));
    }
    bool Exists(const std::u16string& path) {
        return std::filesystem::exists(std::filesystem::symlink_status(m_prefix.Host(path)));
    }

    TestPrefix m_prefix;
    std::map<std::u16string, std::unique_ptr<StayingLauncher>> m_running;
};

TEST_P(ReinstallCleanup, EndsAndDeletesOnlyTheFoundLaunchersOwnFiles) {
    const CleanupCase& row = GetParam();
    EXPECT_EQ(CleanUpBeforeReinstall(row.typed, row.launcher, LauncherNamesFor(true)), row.cleaned);
    for (const std::u16string& program : kPrograms) {
        const bool ended = row.ended.count(program) != 0;
        if (ended) {
            EXPECT_TRUE(PollUntil([&] { return !m_running[program]->Running(); }, 5s)) << ToUtf8(program);
        } else {
            EXPECT_TRUE(m_running[program]->Running()) << ToUtf8(program) << " was ended";
        }
    }
    std::vector<std::u16string> paths = kFiles;
    paths.insert(paths.end(), kPrograms.begin(), kPrograms.end());
    for (const std::u16string& path : paths) {
        EXPECT_EQ(Exists(path), row.gone.count(path) == 0) << ToUtf8(path);
    }
}

const std::set<std::u16string> kLauncherOwnPrograms = {u"D:\\Games\\Solvane\\Solvane.exe",
                                                       u"D:\\Games\\Solvane\\bin\\game.exe"};
const std::set<std::u16string> kLauncherOwnFiles = {
    u"D:\\Games\\Solvane\\Solvane.exe",      u"D:\\Games\\Solvane\\bin\\game.exe",
    u"D:\\Games\\Solvane\\patch\\p.dat",     u"D:\\Games\\Solvane\\hlupdate.ini",
    u"D:\\Games\\Solvane\\GameSettings.ini",
};

INSTANTIATE_TEST_SUITE_P(
    Rows, ReinstallCleanup,
    testing::Values(
        CleanupCase{
            "CaseVariantSibling", u"D:\\Games\\solvane", u"D:\\Games\\Solvane\\Solvane.exe", false, {}, {}},
        CleanupCase{"DriveRootWithADot", u"D:\\.", u"D:\\.\\Solvane.exe", false, {}, {}},
        CleanupCase{"DriveRootAboveItself", u"D:\\..\\", u"D:\\..\\Solvane.exe", false, {}, {}},
        // Only the host path shows the drive: the typed text names a folder.
        CleanupCase{"TheDrivesRootReachedThroughALink",
                    u"D:\\Games\\Root",
                    u"D:\\Games\\Root\\Solvane.exe",
                    false,
                    {},
                    {}},
        CleanupCase{"ReachedThroughALink", u"D:\\Link", u"D:\\Games\\Solvane\\Solvane.exe", true,
                    kLauncherOwnPrograms, kLauncherOwnFiles},
        CleanupCase{"TypedFolderHoldingAnotherProgram",
                    u"D:\\Games",
                    u"D:\\Games\\Solvane.exe",
                    true,
                    {u"D:\\Games\\Solvane.exe"},
                    {u"D:\\Games\\Solvane.exe"}},
        CleanupCase{"ABinThatLeadsElsewhere", u"D:\\Linked", u"D:\\Linked\\Solvane.exe", true, {}, {}},
        CleanupCase{"TheLaunchersOwnFolder", u"D:\\Games\\Solvane", u"D:\\Games\\Solvane\\Solvane.exe", true,
                    kLauncherOwnPrograms, kLauncherOwnFiles}),
    [](const testing::TestParamInfo<CleanupCase>& row) { return std::string(row.param.name); });

}  // namespace
