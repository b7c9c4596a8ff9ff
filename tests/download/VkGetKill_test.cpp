// vkget as separate processes: killed with SIGKILL at random moments and started
// again each time it ends with the exact file and no meta file left; several on one
// destination at once, exactly one downloads; a failed run names its last cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/download/HostMd5.h"
#include "tests/download/RawHttpServer.h"
#include "tests/download/TestContent.h"
#include "tests/support/LocalServers.h"
#include "tests/support/TestPrefix.h"

// POSIX leaves this declaration to the program. Spawn passes it on so that the child runs with the
// environment of the test.
extern char** environ;

namespace {

// Starts a process whose standard error goes to `errorFile`.
pid_t Spawn(const std::vector<std::string>& args, const std::string& errorFile = "/dev/null") {
    // The pointers lead into the strings of args, which live until Spawn returns. The list must
    // end with a null pointer, since posix_spawn gets no count.
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirection is carried out in the child, so the standard error of the test itself is
    // untouched. Truncation keeps text from an earlier run out of the file.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST(VkGetKill, TwentyKillsAndRestartsEndWithTheExactFile) {
    TestPrefix prefix;
    NginxServer nginx;
    std::string content(200u << 20, '\0');
    // The fixed seed repeats the content and the sequence of sleep times from run to run; where in
    // a download each kill lands still depends on the machine.
    std::mt19937_64 random(14);
    for (size_t i = 0; i < content.size(); i += 8) {
        uint64_t word = random();
        content.replace(i, 8, reinterpret_cast<const char*>(&word), 8);
    }
    nginx.Put("big.bin", content);
    content.clear();
    const std::string source = nginx.DocRoot() + "/big.bin";
    const std::string out = prefix.Root() + "/out.bin";
    // The same command serves every round and the final run, so each start finds whatever the
    // killed one before it left at the destination.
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
        // The wait also keeps the rounds apart: the next process starts only after this one is
        // gone, so two never work on the destination together.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // True only for a process that ended by itself. One ended by SIGKILL has no exit code to
        // judge.
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);  // finished before its kill: it must have succeeded
        }
    }
    EXPECT_GE(killedRunning, 10) << "most kills must land while a download runs";
    // This run is left alone and has to complete whatever the twenty rounds left behind, even if
    // one of them had already finished the file.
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

// Blocks until the process ends. A process ended by a signal gives -1, so a crash counts neither
// as a success (0) nor as a refusal (1).
int ExitCode(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
    return TestPrefix::ReadHostFile(path);
}

TEST(VkGetProcesses, OfSeveralOnOneDestinationExactlyOneDownloadsAndTheOthersTouchNothing) {
    // The limit keeps the first transfer busy while the others start 100 ms apart: on a single
    // connection, 6 MiB at 4 MiB/s takes about 1.5 s.
    NginxServer nginx(NginxServer::Options{false, "limit_rate 4m; sendfile_max_chunk 64k;"});
    const std::string content = RandomBytes(6 << 20, 31);
    nginx.Put("f.bin", content);
    const std::string md5 = HostMd5Sum(nginx.DocRoot() + "/f.bin");
    for (size_t count : {2u, 3u}) {
        SCOPED_TRACE(count);
        // A new prefix for each count, so that the round with three processes does not meet the
        // finished file of the round with two.
        TestPrefix prefix;
        const std::string out = prefix.Root() + "/out.bin";
        std::vector<pid_t> pids;
        for (size_t i = 0; i < count; ++i) {
            // Each process gets an error file of its own, numbered by start order, so that a
            // message can be matched to its exit code below.
            pids.push_back(Spawn({VKGET_PATH, nginx.BaseUrl() + "/f.bin", "-o", out, "--md5", md5},
                                 prefix.Root() + "/err" + std::to_string(i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Filled in start order, so codes[i] belongs to the file "err" + i. All processes have
        // ended before anything is judged.
        std::vector<int> codes;
        for (pid_t pid : pids) {
            codes.push_back(ExitCode(pid));
        }
        // Which process wins is left open. With three, one 0 and two 1s account for them all, so a
        // crash or another exit code would fail the counts.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), 1);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 1), static_cast<long>(count - 1));
        for (size_t i = 0; i < count; ++i) {
            if (codes[i] == 1) {
                EXPECT_NE(ReadText(prefix.Root() + "/err" + std::to_string(i))
                              .find("being downloaded by another process"),
                          std::string::npos);
            }
        }
        EXPECT_EQ(HostMd5Sum(out), md5);
        EXPECT_FALSE(std::filesystem::exists(out + ".xqdt"));
        EXPECT_FALSE(std::filesystem::exists(out + ".xqdt.xqmt"));
    }
}

TEST(VkGetProcesses, AFailedRunNamesTheLastCauseBesideTheNoSourceCode) {
    // The server gives the same 416 to any request, so no byte can ever arrive and the run has to
    // fail.
    RawHttpServer server([](uint64_t, uint64_t) { return RawAnswer(416, "Content-Length: 0\r\n", ""); });
    TestPrefix prefix;
    const std::string out = prefix.Root() + "/out.bin";
    const std::string errors = prefix.Root() + "/err";
    EXPECT_EQ(ExitCode(Spawn({VKGET_PATH, server.Url("/f.bin"), "-o", out, "--size", "1000"}, errors)), 1);
    // ExitCode has waited for the process to end, so its error file is complete by now.
    const std::string message = ReadText(errors);
    EXPECT_NE(message.find("code:809 type:3"), std::string::npos) << message;
    EXPECT_NE(message.find("last cause: HTTP status 416 from 127.0.0.1"), std::string::npos) << message;
}

}  // namespace
