// The installer executable against the publisher stand-in, both in this test's
// own network namespace with only loopback (CTest starts every case through
// scripts/loopback.sh): the description, the package through nginx, the
// statistics and download-log collectors, dnsmasq, and the sample package and
// launcher installed into the test's own Windows path space.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "AppSettings.h"
#include "Updater/ExistingInstall.h"
#include "Updater/Installation.h"
#include "commonlib/download/TaskMetaFile.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/MD5.h"
#include "platform/PathSpace.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "tests/support/InstallerProcess.h"
#include "tests/support/PollUntil.h"
#include "tests/support/PublisherProcess.h"
#include "tests/support/SampleLauncher.h"
#include "tests/support/TestPrefix.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kRunLimit = 90s;

BuildFlags ThisBuild() {
    AppSettings settings;
    return LoadBuildFlags(settings);
}

bool WaitUntil(const std::function<bool()>& done) {
    return PollUntil(done, 30s);
}

// Bytes of the package the publisher sent, from its access-log lines.
uint64_t PackageBytesSent(const std::vector<std::string>& lines) {
    uint64_t sent = 0;
    for (const std::string& line : lines) {
        std::istringstream fields(line.substr(line.rfind("HTTP/1.1\"") + 9));
        int status = 0;
        uint64_t bytes = 0;
        fields >> status >> bytes;
        sent += bytes;
    }
    return sent;
}

class EndToEnd : public testing::Test {
protected:
    EndToEnd() : m_setup(m_prefix.DriveHost('D') + "/Setup"), m_flags(ThisBuild()) {
        ::unsetenv("DISPLAY");  // no window can show: a test that would need one fails instead
        std::filesystem::create_directories(m_setup);
        platform::SetModuleFileNameForTesting(u"D:\\Setup\\vkinstaller");  // where the installer runs from
    }
    ~EndToEnd() override { platform::SetModuleFileNameForTesting(u""); }

    void StartPublisher(std::vector<std::string> args) {
        m_publisher.reset();
        m_publisher = std::make_unique<PublisherProcess>(
            PublisherProcess::Options{std::move(args), "", m_setup + "/vkradodezudad.ini"});
        ASSERT_TRUE(m_publisher->Ready());
    }
    std::unique_ptr<Installer> StartInstaller(const std::string& tag, std::vector<std::string> args) {
        return std::make_unique<Installer>(VK_INSTALLER, m_setup, tag, std::move(args),
                                           Installer::Network::CallersNamespace);
    }
    // Runs the installer to its end; false (with its trace) when it does not end.
    bool RunInstaller(const std::string& tag, std::vector<std::string> args) {
        auto installer = StartInstaller(tag, std::move(args));
        m_exit = installer->WaitExit(kRunLimit);
        EXPECT_TRUE(m_exit.has_value()) << installer->Stderr();
        m_trace = installer->Stderr();
        return m_exit.has_value();
    }

    BuildKind Build() const {
        return {m_flags.testEdition, m_flags.publicTestEdition, m_flags.international};
    }
    // The launcher as the installer itself finds it at start-up.
    ExistingLauncher Installed() const { return DetectExistingLauncher(Build(), u""); }
    std::string Host(const std::u16string& path) const { return m_prefix.Host(path); }
    std::string InstalledFile(const char16_t* name) const {
        return TestPrefix::ReadHostFile(Host(Installed().installDir + u"\\" + name));
    }
    // The arguments of every start of the installed launcher, each run ending in a blank line.
    std::string LauncherStarts(int starts) const {
        WaitUntil([&] {
            const std::string text = InstalledFile(u"launcher_args.txt");
            size_t runs = 0;
            for (size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 2)) {
                ++runs;
            }
            return static_cast<int>(runs) >= starts;
        });
        return InstalledFile(u"launcher_args.txt");
    }
    // What the launcher is started with: the game id, and the promotion id unless it is "0".
    std::string ExpectedLauncherArgs() const {
        std::string args = "-i\n" + std::to_string(m_flags.gameId) + "\n-d\n";
        if (m_flags.channelId != u"0") {
            args += "--tgid\n" + ToUtf8(m_flags.channelId) + "\n";
        }
        return args + "\n";
    }
    std::vector<std::string> PackageRequests() const { return m_publisher->AccessLines("/download/"); }

    TestPrefix m_prefix;
    std::string m_setup;
    BuildFlags m_flags;
    std::unique_ptr<PublisherProcess> m_publisher;
    std::string m_trace;
    std::optional<int> m_exit;
};

struct SilentRow {
    const char* name;
    std::vector<std::string> publisherArgs;
    const char* descriptionPath;
    const char* trace;  // a line the run must have traced, or nullptr
};

// Names the row in the test's name instead of its bytes.
void PrintTo(const SilentRow& row, std::ostream* out) {
    *out << row.name;
}

class SilentInstall : public EndToEnd, public testing::WithParamInterface<SilentRow> {};

TEST_P(SilentInstall, InstallsAndStartsTheLauncherAndTheCollectorsReceiveTheRecords) {
    const SilentRow& row = GetParam();
    StartPublisher(row.publisherArgs);
    ASSERT_TRUE(RunInstaller("silent", {"-h"}));
    EXPECT_EQ(m_exit, 0) << m_trace;
    EXPECT_EQ(m_publisher->AccessLines(std::string("GET ") + row.descriptionPath).size(), 1u)
        << m_publisher->AccessLog();
    const ExistingLauncher installed = Installed();
    ASSERT_TRUE(installed.found) << m_trace;
    EXPECT_TRUE(installed.installDir.starts_with(u"D:\\")) << ToUtf8(installed.installDir);
    EXPECT_EQ(LauncherStarts(1), ExpectedLauncherArgs());
    const std::string size = std::to_string(std::filesystem::file_size(VK_SAMPLE_PACKAGE));
    EXPECT_EQ(PackageBytesSent(PackageRequests()), std::stoull(size)) << m_publisher->AccessLog();
    EXPECT_TRUE(m_publisher->WaitForStatistics("installvk_state:1"));
    EXPECT_TRUE(m_publisher->WaitForDownloadLog("\"download_size\":" + size));

    // The launcher's location in both all-users folders; the package is gone;
    // "tg.id" only for a channel.
    const LauncherNames names = LauncherNamesFor(m_flags.international);
    const std::u16string launcher = installed.installDir + u"\\" + names.exe;
    for (const std::u16string& file :
         {GetSpecialFolder(platform::SpecialFolder::CommonAppData) + u"\\" + names.settingsFile,
          GetSpecialFolder(platform::SpecialFolder::CommonDocuments) + names.documentsFolder + u"\\" +
              names.settingsFile}) {
        EXPECT_EQ(platform::GetPrivateProfileString(names.section, LauncherSettingsKey(m_flags.testEdition),
                                                    u"", 2048, file),
                  launcher)
            << ToUtf8(file);
    }
    EXPECT_FALSE(std::filesystem::exists(Host(installed.installDir + u"\\xqinstaller.exe")));
    EXPECT_EQ(std::filesystem::exists(Host(installed.installDir + u"\\tg.id")), m_flags.channelId != u"0");
    if (row.trace != nullptr) {
        EXPECT_NE(m_trace.find(row.trace), std::string::npos) << m_trace;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SilentInstall,
    testing::Values(SilentRow{"DomesticDescription", {}, "/xqradodezudad.txt", nullptr},
                    SilentRow{
                        "InternationalDescription", {"--international"}, "/win/install_intl.txt", nullptr},
                    // Refused at first: the connection failure is logged and the retry timer succeeds.
                    SilentRow{"PublisherDownForThreeSeconds",
                              {"--down-for", "3"},
                              "/xqradodezudad.txt",
                              "连接超时，请检查网络是否正常"}),
    [](const testing::TestParamInfo<SilentRow>& row) { return std::string(row.param.name); });

TEST_F(EndToEnd, ADamagedPackageEndsTheSilentInstallWithoutRunningIt) {
    StartPublisher({"--wrong-md5"});
    ASSERT_TRUE(RunInstaller("damaged", {"-h"}));
    EXPECT_EQ(m_exit, 1) << "a silent install that failed says so in its exit code";
    EXPECT_FALSE(PackageRequests().empty()) << m_publisher->AccessLog();
    EXPECT_NE(m_trace.find("文件已损坏，请重新下载！"), std::string::npos) << m_trace;
    EXPECT_FALSE(Installed().found);
    const std::u16string dir = SilentDefaultDir(ProductFolder(Build()), Build());
    EXPECT_TRUE(std::filesystem::exists(Host(dir + u"\\xqinstaller.exe")))
        << "downloaded into " << ToUtf8(dir);
    EXPECT_FALSE(std::filesystem::exists(Host(dir + u"\\package_args.txt"))) << "the package ran";
    EXPECT_TRUE(m_publisher->WaitForStatistics("installvk_state:0"));
    EXPECT_EQ(m_publisher->StatisticsRecords().size(), 1u) << "only the failure, no install start";
}

TEST_F(EndToEnd, AnUpToDateLauncherIsStartedWithoutAWindowAfterTheVersionCheck) {
    StartPublisher({});
    ASSERT_TRUE(RunInstaller("first", {"-h"}));
    ASSERT_EQ(LauncherStarts(1), ExpectedLauncherArgs());
    const size_t packageRequests = PackageRequests().size();

    // Without -h: a window shown off-screen would wait for a click that never comes.
    ASSERT_TRUE(RunInstaller("second", {}));
    EXPECT_EQ(LauncherStarts(2), ExpectedLauncherArgs() + ExpectedLauncherArgs());
    EXPECT_EQ(m_publisher->AccessLines("GET /xqradodezudad.txt").size(), 2u) << "the version check";
    EXPECT_EQ(PackageRequests().size(), packageRequests) << "nothing downloaded again";
}

// The silent install's folder beside the installer: where the sample package is told to hang.
std::u16string SilentFolder(const BuildKind& build) {
    return SilentDefaultDir(ProductFolder(build), build);
}

TEST_F(EndToEnd, AFolderThatCannotBeMadeEndsTheSilentInstallWithOne) {
    StartPublisher({});
    ASSERT_TRUE(RunInstaller("unmakeable", {"-h", "-p", "D:\\Games\\a\"b"}));
    EXPECT_EQ(m_exit, 1) << m_trace;
    EXPECT_NE(m_trace.find("installation folder cannot be made"), std::string::npos) << m_trace;
    EXPECT_TRUE(PackageRequests().empty()) << m_publisher->AccessLog();
    EXPECT_TRUE(m_publisher->WaitForStatistics("installvk_state:0"));
}

TEST_F(EndToEnd, APackageLargerThanTheDiskFailsAtOnceAndLeavesNoFile) {
    const uint64_t announced = 1ull << 40;
    if (std::filesystem::space(m_prefix.DriveHost('D')).available >= announced) {
        GTEST_SKIP() << "the disk under the test's drive D: has a tebibyte free";
    }
    StartPublisher({"--announce-size", std::to_string(announced)});
    ASSERT_TRUE(RunInstaller("nospace", {"-h"}));
    EXPECT_EQ(m_exit, 1) << m_trace;
    EXPECT_TRUE(PackageRequests().empty()) << m_publisher->AccessLog();
    const std::u16string dir = SilentFolder(Build());
    for (const char* suffix : {".xqdt", ".xqmt", ".mbk"}) {
        EXPECT_FALSE(std::filesystem::exists(Host(dir + u"\\xqinstaller.exe") + suffix)) << suffix;
    }
    EXPECT_TRUE(m_publisher->WaitForStatistics("installvk_state:0"));
}

TEST_F(EndToEnd, ADescriptionThatStartsWithAByteOrderMarkInstalls) {
    StartPublisher({"--bom"});
    ASSERT_TRUE(RunInstaller("bom", {"-h"}));
    EXPECT_EQ(m_exit, 0) << m_trace;
    ASSERT_TRUE(Installed().found) << m_trace;
    EXPECT_EQ(LauncherStarts(1), ExpectedLauncherArgs());
}

// The sample package hangs after unpacking; SIGTERM must not wait for it.
TEST_F(EndToEnd, SigtermWhileThePackageHangsEndsBothAndLeavesNoLauncherSettings) {
    const std::u16string dir = SilentFolder(Build());
    std::filesystem::create_directories(Host(dir));
    TestPrefix::WriteHostFile(Host(dir + u"\\sample_package.ini"), "[Sample]\r\nHang=1\r\n");
    StartPublisher({});
    auto installer = StartInstaller("hang", {"-h"});
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Host(dir + u"\\package_args.txt")); }))
        << installer->Stderr();
    const std::u16string package = dir + u"\\xqinstaller.exe";
    ASSERT_TRUE(WaitUntil([&] { return ProcessesOfImage(package) == 1; }));
    installer->Signal(SIGTERM);
    // Not the package's wait limit (ten minutes): a moment.
    const std::optional<int> exit = installer->WaitExit(10s);
    ASSERT_TRUE(exit.has_value()) << installer->Stderr();
    EXPECT_EQ(*exit, 1) << "a silent install that did not finish";
    EXPECT_EQ(ProcessesOfImage(package), 0) << "the package is left running";
    EXPECT_FALSE(Installed().found);
    EXPECT_TRUE(m_publisher->WaitForStatistics("installvk_state:0"));
    EXPECT_NE(installer->Stderr().find("package ended: the installer is closing"), std::string::npos)
        << installer->Stderr();

    // A later start finds no launcher and installs again.
    std::filesystem::remove(Host(dir + u"\\sample_package.ini"));
    ASSERT_TRUE(RunInstaller("again", {"-h"}));
    EXPECT_EQ(m_exit, 0) << m_trace;
    EXPECT_TRUE(Installed().found) << m_trace;
}

// The meta file of the package's download: the bytes it still lists as missing.
std::optional<uint64_t> MissingBytes(const std::u16string& dataFile, uint64_t size,
                                     const std::u16string& key) {
    CTaskMetaFile meta;
    if (!meta.LoadFile(dataFile + u".xqmt")) {
        return std::nullopt;
    }
    const AcceptedProgress accepted = AcceptProgressRecord(meta, size, key, static_cast<int64_t>(size));
    if (!accepted.progress) {
        return std::nullopt;
    }
    return accepted.progress->gaps.CountUpTo(size - 1);
}

TEST_F(EndToEnd, AnInstallKilledDuringTheDownloadResumesWithOnlyTheMissingBytes) {
    StartPublisher({"--slow", "1000000"});
    const int port = std::stoi(m_publisher->BaseUrl().substr(m_publisher->BaseUrl().rfind(':') + 1));
    const uint64_t size = std::filesystem::file_size(VK_SAMPLE_PACKAGE);
    const std::string package = TestPrefix::ReadHostFile(VK_SAMPLE_PACKAGE);
    const std::u16string key = FromUtf8(MD5(package.data(), package.size()).hex_digest());
    const std::u16string dataFile =
        SilentDefaultDir(ProductFolder(Build()), Build()) + u"\\xqinstaller.exe.xqdt";
    {
        auto first = StartInstaller("killed", {"-h"});
        ASSERT_TRUE(WaitUntil([&] { return MissingBytes(dataFile, size, key).value_or(size) < size; }))
            << first->Stderr();
        first->Signal(SIGKILL);
        first->WaitExit();
    }
    const std::optional<uint64_t> missing = MissingBytes(dataFile, size, key);
    ASSERT_TRUE(missing.has_value());
    ASSERT_GT(*missing, 0u) << "killed only after the whole download";

    // The same address again, without the limit, and a fresh access log.
    StartPublisher({"--port", std::to_string(port)});
    ASSERT_TRUE(RunInstaller("resumed", {"-h"}));
    ASSERT_TRUE(Installed().found) << m_trace;
    EXPECT_EQ(LauncherStarts(1), ExpectedLauncherArgs());
    EXPECT_EQ(PackageBytesSent(PackageRequests()), *missing) << m_publisher->AccessLog();
    for (const std::string& line : PackageRequests()) {
        EXPECT_EQ(line.find("\"bytes=0-"), std::string::npos) << "the first block came before: " << line;
    }
}

}  // namespace
