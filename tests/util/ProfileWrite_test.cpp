// Writing profile files: through links, keeping the file's mode, and with
// writers in several processes at once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commonlib/util/Encoding.h"
#include "platform/Errors.h"
#include "platform/PathSpace.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "tests/support/TestPrefix.h"

namespace {

namespace fs = std::filesystem;

class ProfileWrite : public testing::Test {
protected:
    std::u16string Get(const std::u16string& key, const std::u16string& path) {
        return platform::GetPrivateProfileString(u"Keys", key, u"<none>", 260, path);
    }
    TestPrefix m_prefix;
};

TEST_F(ProfileWrite, GoesThroughLinksToTheTargetAndKeepsItsMode) {
    const std::string d = m_prefix.DriveHost('D');
    const std::string outside = m_prefix.Root() + "/outside/user.ini";
    TestPrefix::WriteHostFile(d + "/real/settings.ini", "[Keys]\r\nold=1\r\n");
    TestPrefix::WriteHostFile(outside, "[Keys]\r\nold=1\r\n");
    fs::create_symlink("real/settings.ini", d + "/link.ini");  // relative
    fs::create_symlink(d + "/link.ini", d + "/chain.ini");     // a link to a link
    fs::create_symlink(outside, d + "/out.ini");               // the user's own link out of the drive
    struct Row {
        std::u16string written;
        std::string target;
        std::vector<std::string> links;
    } rows[] = {
        {u"D:\\chain.ini", d + "/real/settings.ini", {d + "/link.ini", d + "/chain.ini"}},
        {u"D:\\out.ini", outside, {d + "/out.ini"}},
    };
    // Writing to chain.ini passes through link.ini to real/settings.ini. Replacing a link with a
    // new file would leave the target without the key and fail the symlink check.
    for (const Row& row : rows) {
        fs::permissions(row.target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        ASSERT_TRUE(platform::WritePrivateProfileString(u"Keys", u"new", u"2", row.written));
        for (const std::string& link : row.links) {
            EXPECT_TRUE(fs::is_symlink(link)) << link;
        }
        EXPECT_EQ(TestPrefix::ReadHostFile(row.target), "[Keys]\r\nold=1\r\nnew=2\r\n");
        struct stat st {};
        ASSERT_EQ(::stat(row.target.c_str(), &st), 0);
        // Owner read and write plus group read make 0640. The mask drops the file type but keeps
        // the special bits, so an added one would show.
        EXPECT_EQ(st.st_mode & 07777, 0640u) << row.target;
    }
    // Nothing was left beside the targets.
    EXPECT_EQ(std::distance(fs::directory_iterator(d + "/real"), fs::directory_iterator()), 1);
}

// Opening a pipe for writing normally blocks until a reader comes, and none does here: a writer
// that did not check the file type could hang the test.
TEST_F(ProfileWrite, AFifoAtTheNameIsRefusedWithoutWaiting) {
    const std::string fifo = m_prefix.DriveHost('D') + "/pipe.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(platform::WritePrivateProfileString(u"Keys", u"k", u"v", u"D:\\pipe.ini"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Each write of a key has to read and rewrite the shared file, so two unsynchronised writers could
// each put back a copy without the other's key. Four processes with 25 keys each must leave all
// 100.
TEST_F(ProfileWrite, WritersInSeveralProcessesLoseNoKey) {
    constexpr int kProcesses = 4;
    constexpr int kEach = 25;
    const std::u16string helper = platform::FromHostPath(VK_CHILD_HELPER);
    std::vector<platform::ProcessInformation> children(kProcesses);
    // All children are started before the first wait, so that their writes overlap.
    for (int p = 0; p < kProcesses; ++p) {
        ASSERT_TRUE(platform::CreateProcess(
            helper, FormatW(u"helper ini D:\\shared.ini proc%d_ %d", p, kEach), &children[p]));
    }
    for (auto& child : children) {
        EXPECT_EQ(platform::WaitForProcess(child.process, 60000), platform::WAIT_OBJECT_0);
        platform::CloseProcessHandle(child.process);
        platform::CloseProcessHandle(child.thread);
    }
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kEach; ++i) {
            // The helper appends a counter to its prefix and stores the same number: proc2_7 holds
            // 7.
            EXPECT_EQ(Get(FormatW(u"proc%d_%d", p, i), u"D:\\shared.ini"), FormatW(u"%d", i))
                << p << " " << i;
        }
    }
}

}  // namespace
