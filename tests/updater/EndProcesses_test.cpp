// The processes a clean-up ends, with real child programs running from a
// folder of the test's drive: found under their folder as the system compares
// paths (either separator; the case of names only where the system ignores
// it), each ended once, and one that cannot be opened passed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "Updater/PackageProcess.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Errors.h"
#include "platform/PathSpace.h"
#include "platform/Process.h"
#include "tests/support/TestPrefix.h"

namespace {

using namespace std::chrono_literals;

// The Windows build's test support has no poller of its own.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class EndProcesses : public testing::Test {
protected:
    void SetUp() override {
        // A folder of its own: on Windows the tests of one run share the scratch drive.
        static int s_runs = 0;
        m_dir = u"D:\\Games" + ToText(++s_runs) + u"\\Solvane";
        ASSERT_TRUE(CreateDirByVk(m_dir + u"\\bin"));
        for (const char16_t* name : {u"\\bin\\first.exe", u"\\bin\\second.exe"}) {
            const std::u16string exe = m_dir + name;
            std::filesystem::copy_file(VK_CHILD_HELPER, m_prefix.Host(exe));
            platform::ProcessInformation info;
            ASSERT_TRUE(platform::CreateProcess(exe, u"\"" + exe + u"\" sleep", &info));
            m_children.push_back(info);
        }
        ASSERT_TRUE(PollUntil([&] { return Found(m_dir).size() == 2; }, 10s));
    }
    void TearDown() override {
        for (const platform::ProcessInformation& child : m_children) {
            platform::TerminateProcess(child.process, 1);
            platform::WaitForProcess(child.process, 5000);
            platform::CloseProcessHandle(child.thread);
            platform::CloseProcessHandle(child.process);
        }
    }
    // Ours among the processes found under `dir`, by id.
    std::vector<uint32_t> Found(const std::u16string& dir) const {
        std::vector<uint32_t> ours;
        for (uint32_t pid : FindProcessesInDirectory(dir)) {
            for (const platform::ProcessInformation& child : m_children) {
                if (child.processId == pid) {
                    ours.push_back(pid);
                }
            }
        }
        std::sort(ours.begin(), ours.end());
        return ours;
    }
    int Running() const {
        int running = 0;
        for (const platform::ProcessInformation& child : m_children) {
            running += platform::WaitForProcess(child.process, 0) == platform::WAIT_OBJECT_0 ? 0 : 1;
        }
        return running;
    }

    TestPrefix m_prefix;
    std::u16string m_dir;
    std::vector<platform::ProcessInformation> m_children;
};

TEST_F(EndProcesses, AreFoundUnderTheirFolderAsTheSystemComparesPaths) {
    std::vector<uint32_t> both = {m_children[0].processId, m_children[1].processId};
    std::sort(both.begin(), both.end());
    std::u16string slashes = m_dir + u"/bin";
    std::replace(slashes.begin(), slashes.end(), u'\\', u'/');
    std::u16string otherCase = m_dir;
    std::transform(otherCase.begin(), otherCase.end(), otherCase.begin(),
                   [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; });
    EXPECT_EQ(Found(m_dir + u"\\"), both);
    EXPECT_EQ(Found(slashes), both) << "either separator";
    EXPECT_EQ(Found(m_dir.substr(0, m_dir.size() - 2)), std::vector<uint32_t>{}) << "a name boundary counts";
    EXPECT_EQ(Found(otherCase), platform::FileNamesIgnoreCase() ? both : std::vector<uint32_t>{});
}

TEST_F(EndProcesses, OneThatCannotBeOpenedIsPassedOverAndTheOthersAreEndedOnce) {
    platform::FailNextOpenProcessForTesting(platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(EndProcessesInDirectory(m_dir, 64), 1);
    EXPECT_TRUE(PollUntil([&] { return Running() == 1; }, 10s)) << "the second was ended, the first left";
    EXPECT_EQ(EndProcessesInDirectory(m_dir, 64), 1);
    EXPECT_TRUE(PollUntil([&] { return Running() == 0; }, 10s));
    EXPECT_EQ(EndProcessesInDirectory(m_dir, 64), 0);
}

TEST_F(EndProcesses, StopAtTheirLimit) {
    EXPECT_EQ(EndProcessesInDirectory(m_dir, 1), 1);
    EXPECT_TRUE(PollUntil([&] { return Running() == 1; }, 10s));
}

}  // namespace
