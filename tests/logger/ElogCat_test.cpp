/*
 * Writes run logs with the real FileLogger and reads them back with the log reader, checking the
 * shown lines, messages, exit codes and files left behind. Most tests call RunElogCat in this
 * process through Run, which collects both streams; those that depend on the environment, resource
 * limits or a real standard output start the built command instead. WriteLog produces four fixed
 * events and ExpectTheFourLines recognises them, so the two must change together. The logger is
 * one shared instance, so the fixture resets its options and key around each test, and a log is
 * closed before it is read.
 */
#include "tools/elogcat/ElogCat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commonlib/logger/Logger.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/PathSpace.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "tests/support/TestPrefix.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the command itself through `sh -c script "$@"` (the script ends in
// exec "$@"), standard output to `stdoutPath`, with the environment's HOME,
// XDG_DATA_HOME and VK_PREFIX replaced by `env`. Returns the exit code.
int RunCommand(const std::string& script, std::vector<std::string> args, const std::string& stdoutPath,
               const std::vector<std::string>& env) {
    // The word after the script becomes $0 in the shell, so the tool's path is $0 and the
    // arguments start at $1; scripts therefore run exec "$0" "$@".
    std::vector<std::string> argv = {"sh", "-c", script, VK_ELOGCAT};
    argv.insert(argv.end(), args.begin(), args.end());
    // The three replaced variables are dropped even if `env` does not set them: with an empty
    // `env` the child has no HOME at all.
    std::vector<std::string> envStrings = env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_DATA_HOME=") &&
            !entry.starts_with("VK_PREFIX=")) {
            envStrings.push_back(entry);
        }
    }
    // These arrays point into the strings of argv and envStrings, so neither vector may change
    // from here until the spawn.
    std::vector<char*> cargv;
    std::vector<char*> cenv;
    for (std::string& a : argv) {
        cargv.push_back(a.data());
    }
    for (std::string& e : envStrings) {
        cenv.push_back(e.data());
    }
    // posix_spawnp finds the end of both arrays by a null pointer.
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "sh", &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: after a failed spawn waitpid is skipped, since a pid of -1 would make it
    // wait for whatever child there is.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // A death by signal is reported as shells do, so signal 9 gives 137 and cannot be mistaken for
    // the exit codes 0, 1 and 2 tested here.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Refuses every byte, as a full disk or a closed pipe does.
class FailingBuffer : public std::streambuf {
protected:
    // The buffer has no storage, so the first character put lands here, and the eof makes the
    // stream go bad.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

// Splits at \n only: a \r would stay in the line, and a final \n adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class ElogCatTest : public testing::Test {
protected:
    void SetUp() override {
        m_logger->SetOptions(std::make_unique<LogOptions>());
        m_logger->SetKey(kDefaultLogKey);
    }
    void TearDown() override {
        // Runs before m_prefix is destroyed, so the log file is closed while its folder tree still
        // stands.
        m_logger->Close();
        m_logger->SetKey(kDefaultLogKey);
    }
    // Writes the same four events the reader must show again.
    void WriteLog(const std::u16string& path) {
        // The folder is the part before the last backslash: C:\vk\MiniLog\run.elog gives
        // C:\vk\MiniLog, and C:\cut.elog gives C:. A failed ASSERT here leaves only this helper,
        // and the calling test goes on.
        ASSERT_TRUE(CreateDirByVk(path.substr(0, path.rfind(u'\\'))));
        ASSERT_TRUE(m_logger->Open(path));
        LogEvent(LOG_ERRO, 220, u"util\\FileUtils", u"CreateDirByVk:%s GetLastError %u", u"D:\\Games\\", 5u);
        // Info takes its text literally, so the %s must show up unchanged in the output.
        m_logger->Info(u"中文 100%s");
        // Level 3 has no level tag, and the empty message leaves a line of tags alone.
        m_logger->Log(3, u"");
        // 300 characters push the record past 255 bytes, so its count needs more than the lowest
        // byte.
        m_logger->LogAt(LOG_WARN, 9, u"core\\X", u"%s", std::u16string(300, u'w'));
        m_logger->Close();
    }
    // The same events under the key of a settings file C:\\vk\\vkradodezudad.ini; the log's host path.
    std::string WriteKeyedLog(const std::u16string& path) {
        TestPrefix::WriteHostFile(m_prefix.Host(u"C:\\vk\\vkradodezudad.ini"),
                                  "[Debug]\nLogKey=0123456789abcdef\n");
        // The key must be set before the records are written, and must equal the LogKey in the
        // file above for the reader to find the right one.
        m_logger->SetKey("0123456789abcdef");
        WriteLog(path);
        return m_prefix.Host(path);
    }
    // Empties both streams first, so a test sees the output of its latest call only.
    int Run(const std::vector<std::string>& args) {
        m_out.str("");
        m_err.str("");
        return RunElogCat(args, m_out, m_err);
    }
    void ExpectTheFourLines(const std::string& output) {
        // The log was written by this process, so its own pid is expected even when another
        // process prints the lines; the thread id is left open.
        const std::string ids =
            "\\[pid:" + std::to_string(platform::GetCurrentProcessId()) + "\\]\\[tid:\\d+\\]";
        const std::string time = "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\\[tick:\\d+\\]";
        // A backslash in the log takes four in these literals: two for C++, and those two make one
        // escaped backslash in the pattern. The whole line must match, so a \r left at its end
        // would fail.
        const std::string expect[] = {
            "\\[ERRO\\]" + time + ids +
                "\\[util\\\\FileUtils:220\\]CreateDirByVk:D:\\\\Games\\\\ GetLastError 5",
            "\\[INFO\\]" + time + ids + "中文 100%s",
            time + ids,
            "\\[WARN\\]" + time + ids + "\\[core\\\\X:9\\]w{300}",
        };
        auto lines = Lines(output);
        // Stops here on a wrong count, because the loop below indexes four lines.
        ASSERT_EQ(lines.size(), 4u) << output;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(expect[i]))) << lines[i];
        }
    }

    TestPrefix m_prefix;
    FileLogger* m_logger = FileLogger::Instance();
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(ElogCatTest, PrintsWhatTheFileLoggerWroteLineForLine) {
    WriteLog(u"C:\\vk\\MiniLog\\run.elog");
    const std::string host = m_prefix.Host(u"C:\\vk\\MiniLog\\run.elog");
    ASSERT_EQ(Run({host}), 0) << m_err.str();
    ExpectTheFourLines(m_out.str());
    EXPECT_EQ(m_err.str(), "");

    ASSERT_EQ(Run({"--raw", host}), 0);
    const std::string raw = m_out.str();
    // Four line feeds and four \r\n pairs together prove that no bare \n was printed: --raw keeps
    // the line ends as logged, while the default output drops the \r.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 4);
    size_t crlf = 0;
    for (size_t at = 0; (at = raw.find("\r\n", at)) != std::string::npos; at += 2) {
        ++crlf;
    }
    EXPECT_EQ(crlf, 4u);
}

TEST_F(ElogCatTest, KeyFromTheSettingsFileBesideTheLogOrGiven) {
    const std::string host = WriteKeyedLog(u"C:\\vk\\MiniLog\\keyed.elog");

    // No key is given: the reader has to find the settings file in C:\vk, one folder above the
    // log.
    ASSERT_EQ(Run({host}), 0) << m_err.str();
    ExpectTheFourLines(m_out.str());
    ASSERT_EQ(Run({"--key", "0123456789abcdef", host}), 0);
    ExpectTheFourLines(m_out.str());
    ASSERT_EQ(Run({"-s", m_prefix.Host(u"C:\\vk\\vkradodezudad.ini"), host}), 0);
    ExpectTheFourLines(m_out.str());

    // The built-in key cannot read it, and says so.
    ASSERT_EQ(Run({"-k", kDefaultLogKey, host}), 0);
    EXPECT_NE(Lines(m_out.str())[0].substr(0, 6), "[ERRO]");
    EXPECT_NE(m_err.str().find("wrong key?"), std::string::npos);
}

TEST_F(ElogCatTest, CutFilesAndBadUsageAreReported) {
    WriteLog(u"C:\\cut.elog");
    const std::string host = m_prefix.Host(u"C:\\cut.elog");
    const std::string bytes = TestPrefix::ReadHostFile(host);
    size_t lastRecord = 0;  // offset of the fourth record
    // Steps over three records, each a 4-byte count and that many bytes. Two count bytes are
    // enough here, as the records are far below 65536 bytes: a count of 0x2C 0x01 would be 300 and
    // move the offset by 304.
    for (int i = 0; i < 3; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + lastRecord);
        lastRecord += 4 + (p[0] | (p[1] << 8));
    }
    // The first cut drops one byte of the last record, so its count promises more than is there;
    // the second leaves two of that record's four count bytes.
    const struct {
        size_t keep;
        size_t lines;
        const char* message;
    } cuts[] = {{bytes.size() - 1, 3, "claims"}, {lastRecord + 2, 3, "cut inside the record count"}};
    for (const auto& c : cuts) {
        TestPrefix::WriteHostFile(host, bytes.substr(0, c.keep));
        EXPECT_EQ(Run({host}), 1);
        EXPECT_EQ(Lines(m_out.str()).size(), c.lines);  // the whole records before the cut are shown
        EXPECT_NE(m_err.str().find(c.message), std::string::npos) << m_err.str();
    }
    // An empty file is a log without records, not an error.
    TestPrefix::WriteHostFile(host, "");
    EXPECT_EQ(Run({host}), 0);
    EXPECT_EQ(m_out.str(), "");

    // Bad options, keys and settings files give 2; a log that cannot be opened gives 1.
    const struct {
        std::vector<std::string> args;
        int code;
        const char* inErr;
    } usage[] = {
        {{}, 2, "no log file"},
        {{"--bogus", host}, 2, "unknown option --bogus"},
        {{"-k"}, 2, "-k needs a value"},
        {{"-k", "short", host}, 2, "16 characters"},
        {{"-s", m_prefix.Host(u"C:\\none.ini"), host}, 2, "no such settings file"},
        {{m_prefix.Host(u"C:\\missing.elog")}, 1, "cannot open"},
    };
    for (const auto& u : usage) {
        EXPECT_EQ(Run(u.args), u.code);
        EXPECT_NE(m_err.str().find(u.inErr), std::string::npos) << m_err.str();
    }
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(m_out.str().find("Usage: elogcat"), std::string::npos);
}

TEST_F(ElogCatTest, OutputFile) {
    WriteLog(u"C:\\o.elog");
    const std::string out = m_prefix.Host(u"C:\\o.txt");
    ASSERT_EQ(Run({"-o", out, m_prefix.Host(u"C:\\o.elog")}), 0);
    // With -o the lines go to the file and none to standard output.
    EXPECT_EQ(m_out.str(), "");
    ExpectTheFourLines(TestPrefix::ReadHostFile(out));
}

TEST_F(ElogCatTest, TheCommandItself) {
    WriteLog(u"C:\\vk\\MiniLog\\cmd.elog");
    const std::string out = m_prefix.Host(u"C:\\vk\\lines.txt");
    platform::ProcessInformation pi;
    // The first word stands for the program's own name, as the executable is passed separately.
    // Both paths are quoted, since a host path may hold spaces.
    const std::u16string commandLine =
        u"elogcat -o " + platform::QuoteArgument(FromUtf8(out)) + u" " +
        platform::QuoteArgument(FromUtf8(m_prefix.Host(u"C:\\vk\\MiniLog\\cmd.elog")));
    // CreateProcess hands back a process and a thread handle, and both are closed below.
    ASSERT_TRUE(platform::CreateProcess(platform::FromHostPath(VK_ELOGCAT), commandLine, &pi));
    EXPECT_EQ(platform::WaitForProcess(pi.process, 30000), platform::WAIT_OBJECT_0);
    platform::CloseProcessHandle(pi.process);
    platform::CloseProcessHandle(pi.thread);
    ExpectTheFourLines(TestPrefix::ReadHostFile(out));
}

TEST_F(ElogCatTest, AnOutputThatIsAnInputIsRefusedAndTheLogKept) {
    WriteLog(u"C:\\vk\\MiniLog\\same.elog");
    WriteLog(u"C:\\vk\\MiniLog\\other.elog");
    const std::string log = m_prefix.Host(u"C:\\vk\\MiniLog\\same.elog");
    const std::string other = m_prefix.Host(u"C:\\vk\\MiniLog\\other.elog");
    const std::string bytes = TestPrefix::ReadHostFile(log);
    // The same log gets three names, so comparing the path text would miss two of them.
    fs::create_symlink(log, log + ".link");
    fs::create_hard_link(log, log + ".hard");
    for (const std::string& output : {log, log + ".link", log + ".hard"}) {
        SCOPED_TRACE(output);
        // The log is the second input, which shows that the check goes beyond the first one.
        // Opening the output before this check would empty the log.
        EXPECT_EQ(Run({"-o", output, other, log}), 2);
        EXPECT_NE(m_err.str().find("the output is also an input"), std::string::npos) << m_err.str();
        EXPECT_EQ(TestPrefix::ReadHostFile(log), bytes);
    }
    // The four entries are the two logs and the two links; the refused runs added nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(log).parent_path()), {}), 4);
}

TEST_F(ElogCatTest, AFailedWriteIsExitOneAndLeavesTheOldOutput) {
    WriteLog(u"C:\\w.elog");
    const std::string log = m_prefix.Host(u"C:\\w.elog");
    // Standard output that takes nothing.
    FailingBuffer failing;
    std::ostream full(&failing);
    // Run is bypassed to pass another stream, so m_err has to be emptied by hand.
    m_err.str("");
    EXPECT_EQ(RunElogCat({log}, full, m_err), 1);
    EXPECT_EQ(m_err.str(), "elogcat: standard output: write error\n");

    const std::string dir = m_prefix.Root() + "/out";
    fs::create_directories(dir);
    // Writes to /dev/full fail with "no space left", but not every system has that device.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(RunCommand("exec \"$0\" \"$@\"", {log}, "/dev/full", {}), 1);
    }
    // A file size limit makes the output's writes fail half-way (EFBIG).
    TestPrefix::WriteHostFile(dir + "/lines.txt", "old lines");
    // Going over the limit raises SIGXFSZ, which would kill the command. An ignored signal stays
    // ignored across exec, so the write fails with an error instead and the command can report it
    // with exit code 1.
    EXPECT_EQ(RunCommand("trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", {"-o", dir + "/lines.txt", log},
                         "/dev/null", {}),
              1);
    EXPECT_EQ(TestPrefix::ReadHostFile(dir + "/lines.txt"), "old lines");
    // The folder was made for this output alone, so one entry means just lines.txt.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1) << "no temporary is left";
}

TEST_F(ElogCatTest, OnlyRegularFilesAreReadOrReplacedAndNoneWaits) {
    WriteLog(u"C:\\r.elog");
    const std::string log = m_prefix.Host(u"C:\\r.elog");
    const std::string fifo = m_prefix.Root() + "/fifo";
    // Nothing ever opens the other end of this fifo, so a plain blocking open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Besides the fifo come a device that has no end and a folder; each must be turned down by its
    // file type, before reading.
    for (const std::string& input : {fifo, std::string("/dev/zero"), m_prefix.Root()}) {
        EXPECT_EQ(Run({input}), 1) << input;
        EXPECT_NE(m_err.str().find(": cannot open: not a regular file"), std::string::npos) << m_err.str();
    }
    // A bad output or settings file counts as wrong usage and gives 2, where a bad input gave 1.
    EXPECT_EQ(Run({"-o", fifo, log}), 2);
    EXPECT_NE(m_err.str().find(": cannot write: not a regular file"), std::string::npos) << m_err.str();
    EXPECT_EQ(Run({"-s", fifo, log}), 2);
    EXPECT_NE(m_err.str().find("ignored: not a regular file"), std::string::npos) << m_err.str();
}

TEST_F(ElogCatTest, ReadingMakesNoPrefixAndNoFolder) {
    const std::string log = WriteKeyedLog(u"C:\\vk\\MiniLog\\np.elog");
    const std::string ini = m_prefix.Host(u"C:\\vk\\vkradodezudad.ini");
    const std::string home = m_prefix.Root() + "/home";
    fs::create_directories(home);
    const std::string lines = m_prefix.Root() + "/lines.txt";
    // Covers both ways to the key: found beside the log, and named with -s.
    const std::vector<std::vector<std::string>> runs = {{log}, {"-s", ini, log}};
    for (const auto& args : runs) {
        // HOME is an empty folder and the other two variables are gone, so a prefix made by
        // default would appear there. The output file lies outside it and does not disturb the
        // count.
        ASSERT_EQ(RunCommand("exec \"$0\" \"$@\"", args, lines, {"HOME=" + home}), 0);
        ExpectTheFourLines(TestPrefix::ReadHostFile(lines));
        EXPECT_EQ(std::distance(fs::directory_iterator(home), {}), 0) << "nothing made in the home folder";
    }
}

}  // namespace
