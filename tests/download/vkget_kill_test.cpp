// vkget killed with SIGKILL at random moments and started again each time ends
// with the exact file and no meta file left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/download/HostMd5.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestPrefix.h"

extern char** environ;

namespace {

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST(VkGetKill, TwentyKillsAndRestartsEndWithTheExactFile) {
    TestPrefix prefix;
    NginxServer nginx;
    std::string content(200u << 20, '\0');
    std::mt19937_64 random(14);
    for (size_t i = 0; i < content.size(); i += 8) {
        uint64_t word = random();
        content.replace(i, 8, reinterpret_cast<const char*>(&word), 8);
    }
    nginx.Put("big.bin", content);
    content.clear();
    const std::string source = nginx.DocRoot() + "/big.bin";
    const std::string out = prefix.Root() + "/out.bin";
    const std::vector<std::string> command = {
        VKGET_PATH, nginx.BaseUrl() + "/big.bin", "-o", out, "--md5", HostMd5Sum(source)};
    std::uniform_int_distribution<int> moment(5, 400);
    int killedRunning = 0;
    for (int round = 0; round < 20; ++round) {
        pid_t pid = Spawn(command);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));  // the random kill moment
        if (::kill(pid, SIGKILL) == 0) {
            ++killedRunning;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);  // finished before its kill: it must have succeeded
        }
    }
    EXPECT_GE(killedRunning, 10) << "most kills must land while a download runs";
    pid_t last = Spawn(command);
    int status = 0;
    ::waitpid(last, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(HostMd5Sum(out), HostMd5Sum(source));
    EXPECT_EQ(std::filesystem::file_size(out), 200u << 20);
    EXPECT_FALSE(std::filesystem::exists(out + ".xqdt"));
    EXPECT_FALSE(std::filesystem::exists(out + ".xqdt.xqmt"));
}

}  // namespace
