// The test programs' own environment: a proxy set on the machine must not send
// test traffic through it, so each test program starts without the proxy variables.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kProxyVariables[] = {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "no_proxy"};

// Run only as the child of the test below.
TEST(TestEnvironment, DISABLED_SeesNoProxyVariables) {
    for (const char* name : kProxyVariables) {
        EXPECT_EQ(std::getenv(name), nullptr) << name;
    }
}

TEST(TestEnvironment, AFreshTestProgramStartsWithoutProxyVariables) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    for (const char* name : kProxyVariables) {
        env.push_back(std::string(name) + "=http://192.0.2.1:3128");
    }
    std::vector<std::string> args = {"/proc/self/exe",
                                     "--gtest_filter=TestEnvironment.DISABLED_SeesNoProxyVariables",
                                     "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw a proxy variable";
}

}  // namespace
