/*
 * Tests the process layer against real children: splitting and quoting command lines, starting,
 * waiting for, finding and ending processes, and named mutexes shared between them. Most of the
 * children are the helper program, whose first argument selects what it does, such as sleeping or
 * holding a mutex. What a child did is read from its handle's state or from a file it writes under
 * the test's prefix, so a test waits for the exit or the file before it reads.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/logger/Logger.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Mutex.h"
#include "platform/PathSpace.h"
#include "platform/System.h"
#include "tests/logger/LogRecords.h"
#include "tests/support/TestPrefix.h"

namespace {

namespace fs = std::filesystem;

using Args = std::vector<std::u16string>;

// Backslashes are halved only in front of a quote: three and a quote give one backslash and a
// literal quote, four and a quote give two backslashes and open a quoted part. Inside quotes a
// doubled quote stands for one and the quoted part goes on, so a"b"" c d is the single argument
// ab" c d. An empty line still yields one empty argument.
TEST(CommandLine, SplitByTheWindowsRules) {
    const struct {
        const char16_t* line;
        Args args;
    } cases[] = {
        {u"prog \"abc\" d e", {u"prog", u"abc", u"d", u"e"}},
        {u"prog a\\\\b d\"e f\"g h", {u"prog", u"a\\\\b", u"de fg", u"h"}},
        {u"prog a\\\\\\\"b c d", {u"prog", u"a\\\"b", u"c", u"d"}},
        {u"prog a\\\\\\\\\"b c\" d e", {u"prog", u"a\\\\b c", u"d", u"e"}},
        {u"prog a\"b\"\" c d", {u"prog", u"ab\" c d"}},
        {u"prog \"\" \"\"\"\" x", {u"prog", u"", u"\"", u"x"}},
        {u"\"C:\\Program Files\\x.exe\" /S \"/unpack=D:\\My Games\" /launch=off",
         {u"C:\\Program Files\\x.exe", u"/S", u"/unpack=D:\\My Games", u"/launch=off"}},
        {u"C:\\a\\\"b c", {u"C:\\a\\\"b", u"c"}},  // argument 0 knows no escapes
        {u"prog\t a\t\tb  ", {u"prog", u"a", u"b"}},
        {u"prog \"unterminated arg", {u"prog", u"unterminated arg"}},
        {u"", {u""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::CommandLineToArgv(c.line), c.args) << ToUtf8(c.line);
    }
}

// Quoting is checked by splitting the result again, so the two functions must agree on backslashes
// before a quote, on those at the end of an argument and on empty arguments.
TEST(CommandLine, QuotedArgumentsComeBackUnchanged) {
    const Args args = {u"plain",
                       u"two words",
                       u"",
                       u"quote\"inside",
                       u"trailing\\",
                       u"both \\\"\\",
                       u"\\\\server\\share\\",
                       u"tab\there",
                       u"中文 路径",
                       u"\"",
                       u"D:\\My \"Games\"\\"};
    // A plain word takes the place of argument 0, which is split by other rules and could not
    // carry the quoted samples.
    std::u16string line = u"prog";
    for (const auto& a : args) {
        line += u" " + platform::QuoteArgument(a);
    }
    Args expect{u"prog"};
    expect.insert(expect.end(), args.begin(), args.end());
    EXPECT_EQ(platform::CommandLineToArgv(line), expect) << ToUtf8(line);
    // The round trip would also pass with needless quotes, so their absence is checked by itself.
    EXPECT_EQ(platform::QuoteArgument(u"plain"), u"plain");
}

// Gives each test its own prefix and the helper's path in the form CreateProcess takes. Children
// see this process's environment, so the variable is cleared at the end lest it reach a helper
// started by a later test.
class ProcessTest : public testing::Test {
protected:
    void SetUp() override { m_helper = platform::FromHostPath(VK_CHILD_HELPER); }
    void TearDown() override { ::unsetenv("VK_HELPER_ARGS_OUT"); }

    // Waits (up to 10 s) for a condition that another process makes true.
    template <typename F>
    static bool Eventually(F condition) {
        // The condition is checked before the clock, so one that already holds returns at once.
        // The steady clock keeps the limit right if the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Runs the helper with a command line and returns the arguments it received.
    std::vector<std::string> ArgumentsSeenBy(const std::u16string& commandLine) {
        // The path travels in the environment, not on the command line, so that the line under
        // test stays exactly as given. An old file is removed first; otherwise a child that failed
        // to write would seem to have received the arguments of the previous call.
        const std::string out = m_prefix.Root() + "/args.bin";
        fs::remove(out);
        ::setenv("VK_HELPER_ARGS_OUT", out.c_str(), 1);
        platform::ProcessInformation pi;
        EXPECT_TRUE(platform::CreateProcess(m_helper, commandLine, &pi));
        EXPECT_EQ(platform::WaitForProcess(pi.process, 10000), platform::WAIT_OBJECT_0);
        platform::CloseProcessHandle(pi.process);
        platform::CloseProcessHandle(pi.thread);
        ::unsetenv("VK_HELPER_ARGS_OUT");
        std::vector<std::string> args;
        const std::string bytes = TestPrefix::ReadHostFile(out);
        // A NUL ends each argument rather than separating two, so an empty one survives: the bytes
        // a, NUL, NUL give "a" and "". Anything after the last NUL is dropped.
        for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
            args.push_back(bytes.substr(start, end - start));
        }
        return args;
    }

    TestPrefix m_prefix;
    std::u16string m_helper;
};

// The samples hold command substitutions, a semicolon, a backquote and a star. A shell between us
// and the child would expand them or create the pwned files; passed directly, they are ordinary
// text.
TEST_F(ProcessTest, EveryArgumentArrivesWholeAndNoShellRuns) {
    const Args args = {u"D:\\My \"Games\"\\", u"a b",  u"",     u"\\\\server\\share\\", u"$(touch pwned)",
                       u"; touch pwned2",     u"`id`", u"it's", u"中文 路径",           u"*"};
    std::u16string line = u"helper";
    for (const auto& a : args) {
        line += u" " + platform::QuoteArgument(a);
    }
    // Argument 0 is not in the list, because the helper's record starts with the argument after
    // it.
    std::vector<std::string> expect;
    for (const auto& a : args) {
        expect.push_back(ToUtf8(a));
    }
    EXPECT_EQ(ArgumentsSeenBy(line), expect);
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));

    // The package installer's command line: the quoted "/unpack=" part is one argument.
    EXPECT_EQ(
        ArgumentsSeenBy(FormatW(u"pkg.exe /S \"/unpack=%s\" /launch=off", u"D:\\Program Files (x86)\\Game")),
        (std::vector<std::string>{"/S", "/unpack=D:\\Program Files (x86)\\Game", "/launch=off"}));
}

TEST_F(ProcessTest, FailuresGiveSystemErrorCodes) {
    TestPrefix::WriteHostFile(m_prefix.Host(u"D:\\text.exe"), "not a program");
    // Executable by its mode, so that the refusal comes from the content and not from the
    // permissions.
    fs::permissions(m_prefix.Host(u"D:\\text.exe"), fs::perms::owner_exec, fs::perm_options::add);
    const struct {
        std::u16string application;
        std::u16string commandLine;
        uint32_t error;
    } cases[] = {
        {u"D:\\missing.exe", u"missing.exe", platform::ERROR_FILE_NOT_FOUND},
        {u"", u"vk-no-such-program-anywhere x", platform::ERROR_FILE_NOT_FOUND},
        {u"D:\\text.exe", u"text.exe", platform::ERROR_BAD_EXE_FORMAT},
        {u"Q:\\nodrive.exe", u"x", platform::ERROR_PATH_NOT_FOUND},
        {u"", u"", platform::ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        platform::ProcessInformation pi;
        // An arbitrary mark, to show that a failed start does not write to the structure.
        pi.processId = 77;
        EXPECT_EQ(RunProgram(c.application, c.commandLine, &pi), c.error) << ToUtf8(c.application);
        EXPECT_EQ(pi.processId, 77u);  // untouched on failure
    }
    EXPECT_EQ(platform::OpenProcess(platform::SYNCHRONIZE, 0), 0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(platform::CloseProcessHandle(12345678));
    // A handle that was never given out is reported as a failure, not as a timeout, although the
    // wait is zero.
    EXPECT_EQ(platform::WaitForProcess(12345678, 0), platform::WAIT_FAILED);
}

TEST_F(ProcessTest, WaitTerminateAndNothingInherited) {
    // An inheritable handle of ours must still not reach a child.
    platform::FileHandle file =
        platform::CreateFile(u"C:\\held.txt", platform::ACCESS_WRITE, platform::SHARE_READ,
                             platform::Creation::CreateAlways, true);
    ASSERT_NE(file, platform::INVALID_FILE_HANDLE);
    platform::ProcessInformation pi;
    const std::string fdList = m_prefix.Root() + "/fds.txt";
    // The helper writes the numbers of its open descriptors to the file, one to a line.
    ASSERT_TRUE(platform::CreateProcess(m_helper, u"helper fds " + FromUtf8(fdList), &pi));
    EXPECT_EQ(platform::WaitForProcess(pi.process, platform::INFINITE), platform::WAIT_OBJECT_0);
    EXPECT_EQ(platform::WaitForProcess(pi.process, 0), platform::WAIT_OBJECT_0);  // stays signalled
    platform::CloseProcessHandle(pi.process);
    platform::CloseProcessHandle(pi.thread);
    platform::CloseHandle(file);
    // Only the standard streams and the listing's own folder descriptor.
    int above2 = 0;
    std::istringstream fds(TestPrefix::ReadHostFile(fdList));
    for (std::string fd; std::getline(fds, fd);) {
        above2 += std::stoi(fd) > 2 ? 1 : 0;
    }
    // If held.txt had been passed on, the count would be 2.
    EXPECT_EQ(above2, 1) << TestPrefix::ReadHostFile(fdList);

    // Without an application name the program comes from the first word of the command line. The
    // structure can be reused here because its earlier handles are closed.
    ASSERT_TRUE(platform::CreateProcess(u"", FromUtf8(VK_CHILD_HELPER) + u" sleep", &pi));
    // The timeout shows that the child is still running, so the end seen below is the work of
    // TerminateProcess.
    EXPECT_EQ(platform::WaitForProcess(pi.process, 50), platform::WAIT_TIMEOUT);
    // A second handle to the same process, found by id and asked for the right to terminate only;
    // the end it causes is seen through the first handle.
    platform::ProcessHandle other = platform::OpenProcess(platform::PROCESS_TERMINATE, pi.processId);
    ASSERT_NE(other, 0);
    EXPECT_TRUE(platform::TerminateProcess(other, 0));
    EXPECT_EQ(platform::WaitForProcess(pi.process, 10000), platform::WAIT_OBJECT_0);
    // The handle is still open, so the refusal is about the ended process and not about an unknown
    // handle.
    EXPECT_FALSE(platform::TerminateProcess(other, 0));  // already ended
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    for (auto h : {other, pi.process, pi.thread}) {
        EXPECT_TRUE(platform::CloseProcessHandle(h));
    }
}

// Covers the two ways to find a process, by the folder its program lies in and by its file name,
// and then ends it by name. The process id in the name keeps other running copies of the helper
// out of the counts.
TEST_F(ProcessTest, ChildFoundInItsDirectoryCountedAndKilled) {
    // A copy of the helper under a unique name inside an installation directory.
    const std::u16string name = FormatW(u"xqhelper_%u.exe", platform::GetCurrentProcessId());
    const std::u16string dir = u"D:\\Games\\Some Dir";
    const std::u16string exe = dir + u"\\bin\\" + name;
    fs::create_directories(m_prefix.Host(dir + u"\\bin"));
    fs::copy_file(VK_CHILD_HELPER, m_prefix.Host(exe));

    EXPECT_EQ(FindProcessInDirectory(dir), 0u);
    platform::ProcessInformation pi;
    // RunProgram returns an error code, so 0 means started, unlike CreateProcess, which returns
    // true.
    ASSERT_EQ(RunProgram(exe, u"\"" + exe + u"\" sleep", &pi), 0u);
    ASSERT_NE(pi.processId, 0u);

    EXPECT_EQ(CountProcesses(name), 1);
    // The first eight characters, xqhelper, are replaced and the rest is kept: xqhelper_123.exe
    // becomes XQHELPER_123.exe.
    const std::u16string upper = u"XQHELPER" + name.substr(8);
    EXPECT_EQ(CountProcesses(upper), 0);  // exact case
    EXPECT_EQ(CountProcesses(u""), 0);
    EXPECT_EQ(FindProcessInDirectory(u"d:/Games/Some Dir/"), pi.processId);  // normalised
    EXPECT_EQ(FindProcessInDirectory(u"D:\\Games\\Some"), 0u);               // a folder boundary counts
    // A folder that differs only in case is another folder, existing or not.
    EXPECT_EQ(FindProcessInDirectory(u"d:/games/SOME DIR/"), 0u);
    fs::create_directories(m_prefix.Host(u"D:\\games\\SOME DIR"));
    EXPECT_EQ(FindProcessInDirectory(u"D:\\games\\SOME DIR"), 0u);
    EXPECT_TRUE(EnableDebugPrivilege());

    // The same spelling counted 0 above: counting compares case, killing does not.
    EXPECT_EQ(KillProcessesByName(upper), 1);  // without case
    // Polled, since an ended process may take a moment to leave the process list.
    EXPECT_TRUE(Eventually([&] { return CountProcesses(name) == 0; }));
    EXPECT_TRUE(Eventually([&] { return FindProcessInDirectory(dir) == 0; }));
    EXPECT_EQ(KillProcessesByName(name), 0);
}

TEST_F(ProcessTest, AProcessThatCannotBeOpenedIsLoggedAndLeftRunning) {
    const std::u16string name = FormatW(u"xqopen_%u.exe", platform::GetCurrentProcessId());
    const std::u16string exe = u"D:\\open\\" + name;
    fs::create_directories(m_prefix.Host(u"D:\\open"));
    fs::copy_file(VK_CHILD_HELPER, m_prefix.Host(exe));
    platform::ProcessInformation pi;
    ASSERT_TRUE(platform::CreateProcess(exe, u"\"" + exe + u"\" sleep", &pi));
    // Opened before the failure and closed before the file is read, so that the log holds this one
    // record.
    ASSERT_TRUE(FileLogger::Instance()->Open(u"D:\\run.elog"));
    // Makes the next attempt to open a process fail, which here is the one inside
    // KillProcessesByName.
    platform::FailNextOpenProcessForTesting(platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(KillProcessesByName(name), 1);  // counted, though not ended
    FileLogger::Instance()->Close();
    // A zero wait only asks for the state: a timeout means the process is alive.
    EXPECT_EQ(platform::WaitForProcess(pi.process, 0), platform::WAIT_TIMEOUT);
    auto records = ReadRecords(TestPrefix::ReadHostFile(m_prefix.Host(u"D:\\run.elog")));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].plain.rfind("[ERRO][", 0), 0u) << records[0].plain;
    // The source tag and its number are part of the expected text, so changing either in the log
    // call breaks this test.
    EXPECT_NE(records[0].plain.find("[util\\CommonUtils:676]OpenProcess Error!"), std::string::npos)
        << records[0].plain;
    // The failure was one-shot: the next call ends it.
    EXPECT_EQ(KillProcessesByName(name), 1);
    EXPECT_EQ(platform::WaitForProcess(pi.process, 10000), platform::WAIT_OBJECT_0);
    platform::CloseProcessHandle(pi.process);
    platform::CloseProcessHandle(pi.thread);
}

// The name belongs to the process that holds it and must come free even when that process is
// killed, or a crashed instance would block later ones.
TEST_F(ProcessTest, MutexIsReleasedWhenItsProcessDies) {
    const std::u16string name = u"xqvk_install_20170309_intl";
    const std::string first = m_prefix.Root() + "/first.txt";
    const std::string again = m_prefix.Root() + "/second.txt";
    platform::ProcessInformation pi;
    ASSERT_TRUE(platform::CreateProcess(m_helper, u"helper mutex " + name + u" " + FromUtf8(first), &pi));
    // The file is the helper's sign that it has tried to take the mutex; probing earlier could
    // find the name still free.
    ASSERT_TRUE(Eventually([&] { return fs::exists(first); }));
    EXPECT_EQ(TestPrefix::ReadHostFile(first), "held");
    platform::MutexHandle probe = platform::CreateMutex(name);
    // The last error tells whether the name was already held, so it is read before CloseMutex,
    // which might change it.
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    platform::CloseMutex(probe);
    // A second instance started now finds the name taken.
    platform::ProcessInformation second;
    ASSERT_TRUE(platform::CreateProcess(m_helper, u"helper mutex " + name + u" " + FromUtf8(again), &second));
    // The helper leaves by itself when the name is taken, whereas the first one stays until it is
    // terminated.
    EXPECT_EQ(platform::WaitForProcess(second.process, 10000), platform::WAIT_OBJECT_0);
    EXPECT_EQ(TestPrefix::ReadHostFile(again), "taken");

    ASSERT_TRUE(platform::TerminateProcess(pi.process, 0));  // no chance to clean up
    EXPECT_EQ(platform::WaitForProcess(pi.process, 10000), platform::WAIT_OBJECT_0);
    platform::MutexHandle mine = platform::CreateMutex(name);
    // An error of 0 means the name was free and is now ours, though its last holder had no chance
    // to release it.
    EXPECT_EQ(platform::GetLastError(), 0u);
    platform::CloseMutex(mine);
    for (auto h : {pi.process, pi.thread, second.process, second.thread}) {
        platform::CloseProcessHandle(h);
    }
}

// The state must be readable from a lock file the caller may not write. Three cases are run as
// another user: lock held, lock free, and file unreadable.
TEST_F(ProcessTest, AnotherUsersLockFileShowsWhetherTheMutexIsHeld) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the helper as another user";
    }
    const std::u16string name = u"xqvk_install_20170309";
    // A copy under the prefix, because the build folder may be closed to the other user.
    const std::string helper = m_prefix.Root() + "/helper";
    const std::string outDir = m_prefix.Root() + "/out";
    fs::copy_file(VK_CHILD_HELPER, helper);
    fs::create_directories(outDir);
    // Others may pass through the root but not list it; the output folder below is open to all, so
    // that the helper can leave its answer there.
    fs::permissions(m_prefix.Root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(outDir, fs::perms::all);
    // As user nobody: the prefix and the lock file are root's, readable but not writable.
    auto runAsNobody = [&](const std::string& tag) {
        // Each call has its own tag and so its own file; the answer of an earlier call cannot end
        // the wait.
        const std::string out = outDir + "/" + tag;
        platform::ProcessInformation pi;
        // setpriv replaces itself with the helper, so the process id and handle are the helper's
        // and ending the process ends the helper too.
        EXPECT_TRUE(platform::CreateProcess(u"",
                                            u"setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                                FromUtf8(helper) + u" mutex " + name + u" " + FromUtf8(out),
                                            &pi));
        EXPECT_TRUE(Eventually([&] { return fs::exists(out); })) << tag;
        // Needed for a helper that got the mutex and keeps holding it. One that found it taken may
        // have ended already, so the result is ignored.
        platform::TerminateProcess(pi.process, 0);
        platform::WaitForProcess(pi.process, 10000);
        platform::CloseProcessHandle(pi.process);
        platform::CloseProcessHandle(pi.thread);
        return TestPrefix::ReadHostFile(out);
    };
    platform::MutexHandle mine = platform::CreateMutex(name);
    ASSERT_NE(mine, 0);
    const std::string lockDir = platform::PrefixDir() + "/mutex";
    // Set here and not left to the umask, so the other user can surely reach and read the lock
    // file.
    fs::permissions(lockDir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string lockFile = lockDir + "/" + ToUtf8(name) + ".lock";
    fs::permissions(lockFile, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_EQ(runAsNobody("held-by-root"), "taken");
    platform::CloseMutex(mine);
    // The lock file still exists at this point, as the next change of its mode shows. What counts
    // is the lock on it, not its presence.
    EXPECT_EQ(runAsNobody("free"), "held");
    // A lock file it cannot even read leaves nothing to go by.
    fs::permissions(lockFile, fs::perms::others_read, fs::perm_options::remove);
    EXPECT_EQ(runAsNobody("unreadable"), "failed");
}

}  // namespace
