// Signed install descriptions end to end, in this test's own loopback-only
// namespace: the installer executable asks, over plain HTTP, a rewriting relay
// that stands between it and vk_publisher and swaps the package's URL, size and
// MD5 for another program's, which it serves itself. With the publisher's key
// the swapped description is refused and the other program never runs; without
// a key it runs: the risk of an unsigned plain-HTTP description. A build that
// carries its own key (vkinstaller_keyed) keeps it whatever a settings file
// planted beside it says.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "AppSettings.h"
#include "Updater/DescriptionSignature.h"
#include "commonlib/util/Ed25519.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/MD5.h"
#include "platform/PathSpace.h"
#include "tests/e2e/KeyedBuildKey.h"
#include "tests/support/InstallerProcess.h"
#include "tests/support/PollUntil.h"
#include "tests/support/PublisherProcess.h"
#include "tests/support/ServeOnThread.h"
#include "tests/support/TestPrefix.h"

namespace {

using namespace std::chrono_literals;
constexpr const char* kOtherPath = "/other/xqinstaller.exe";
constexpr const char* kRefusedTrace = "type:3 code:1120";

// Between the installer and the publisher: passes the description on with its
// headers, but with another program's URL, size and MD5 in it; serves that program.
class RewritingRelay {
public:
    // With `signingKey` (raw Ed25519) the rewritten description carries its own valid signature.
    RewritingRelay(const std::string& publisherBase, std::string otherProgram, std::string signingKey = "")
        : m_publisherBase(publisherBase),
          m_other(std::move(otherProgram)),
          m_signingKey(std::move(signingKey)) {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_base = "http://127.0.0.1:" + std::to_string(m_port);
        m_server.Get(kOtherPath, [this](const httplib::Request&, httplib::Response& res) {
            ++m_otherRequests;
            res.set_content(m_other, "application/octet-stream");
        });
        m_server.Get(R"(/.+\.txt)",
                     [this](const httplib::Request& req, httplib::Response& res) { Relay(req, res); });
        m_thread = ServeOnThread(m_server);
    }
    ~RewritingRelay() {
        m_server.stop();
        m_thread.join();
    }
    RewritingRelay(const RewritingRelay&) = delete;
    RewritingRelay& operator=(const RewritingRelay&) = delete;

    const std::string& BaseUrl() const { return m_base; }
    int OtherRequests() const { return m_otherRequests; }
    int DescriptionsRewritten() const { return m_rewritten; }

private:
    void Relay(const httplib::Request& req, httplib::Response& res) {
        httplib::Client publisher(m_publisherBase);
        const httplib::Result answer = publisher.Get(req.path);
        if (!answer || answer->status != 200) {
            res.status = 502;
            return;
        }
        for (const auto& [name, value] : answer->headers) {
            if (name == kDescriptionSignatureHeader) {
                res.set_header(name, value);
            }
        }
        std::string body = answer->body;
        body = std::regex_replace(body, std::regex("Url=[^\r\n]*"), "Url=" + m_base + kOtherPath);
        body =
            std::regex_replace(body, std::regex("Size=[^\r\n]*"), "Size=" + std::to_string(m_other.size()));
        body = std::regex_replace(body, std::regex("Md5=[^\r\n]*"),
                                  "Md5=" + MD5(m_other.data(), m_other.size()).hex_digest());
        if (!m_signingKey.empty()) {
            res.set_header(kDescriptionSignatureHeader,
                           Base64Encode(SignEd25519(m_signingKey, body).value()));
        }
        ++m_rewritten;
        res.set_content(body, "text/plain");
    }

    std::string m_publisherBase;
    std::string m_other;
    std::string m_signingKey;
    httplib::Server m_server;
    int m_port = 0;
    std::string m_base;
    std::thread m_thread;
    std::atomic<int> m_otherRequests{0};
    std::atomic<int> m_rewritten{0};
};

class SignedDescription : public testing::Test {
protected:
    SignedDescription()
        : m_setup(m_prefix.DriveHost('D') + "/Setup"), m_marker(m_prefix.Root() + "/other_ran") {
        ::unsetenv("DISPLAY");
        std::filesystem::create_directories(m_setup);
        platform::SetModuleFileNameForTesting(u"D:\\Setup\\vkinstaller");
    }
    ~SignedDescription() override { platform::SetModuleFileNameForTesting(u""); }

    void StartPublisher(std::vector<std::string> args) {
        m_publisher = std::make_unique<PublisherProcess>(
            PublisherProcess::Options{std::move(args), "", m_setup + "/vkradodezudad.ini"});
        ASSERT_TRUE(m_publisher->Ready());
    }
    // The other program: a script that leaves a mark when it runs, whole at once
    // (a mark seen half-written would read as empty).
    std::string OtherProgram() const {
        return "#!/bin/sh\necho \"$@\" > '" + m_marker + ".tmp' && mv '" + m_marker + ".tmp' '" + m_marker +
               "'\n";
    }
    // Rewrites the settings file vk_publisher wrote: one key replaced, or removed with nullopt.
    void SetSetting(const std::string& key, const std::optional<std::string>& value) {
        const std::string path = m_setup + "/vkradodezudad.ini";
        const std::string line = value ? key + "=" + *value + "\r\n" : "";
        std::string text =
            std::regex_replace(TestPrefix::ReadHostFile(path), std::regex(key + "=[^\r\n]*\r\n"), line);
        TestPrefix::WriteHostFile(path, text);
    }
    std::unique_ptr<Installer> StartInstaller(const char* executable = VK_INSTALLER) {
        return std::make_unique<Installer>(executable, m_setup, "signed", std::vector<std::string>{"-h"},
                                           Installer::Network::CallersNamespace);
    }
    // Waits until the installer refused the description `times` times, then ends it.
    std::optional<int> EndAfterRefusals(Installer& installer, int times) {
        const bool refused = PollUntil(
            [&] {
                const std::string trace = installer.Stderr();
                int found = 0;
                for (size_t at = trace.find(kRefusedTrace); at != std::string::npos;
                     at = trace.find(kRefusedTrace, at + 1)) {
                    ++found;
                }
                return found >= times;
            },
            30s);
        EXPECT_TRUE(refused) << installer.Stderr();
        installer.Signal(SIGTERM);
        return installer.WaitExit(10s);
    }
    bool OtherProgramRan() const { return std::filesystem::exists(m_marker); }

    TestPrefix m_prefix;
    std::string m_setup;
    std::string m_marker;
    std::unique_ptr<PublisherProcess> m_publisher;
};

TEST_F(SignedDescription, WithAKeyTheSwappedPackageIsRefusedAndNeverRuns) {
    StartPublisher({});
    RewritingRelay relay(m_publisher->BaseUrl(), OtherProgram());
    SetSetting("UpdateURL", relay.BaseUrl() + "/xqradodezudad.txt");
    auto installer = StartInstaller();
    // The first attempt and the automatic retry five seconds later: both refused.
    EXPECT_EQ(EndAfterRefusals(*installer, 2), 1) << installer->Stderr();
    const std::string trace = installer->Stderr();
    EXPECT_NE(trace.find("install description refused: signature not for these bytes over plain HTTP"),
              std::string::npos)
        << trace;
    EXPECT_GE(relay.DescriptionsRewritten(), 2);
    EXPECT_EQ(relay.OtherRequests(), 0) << "nothing was downloaded from the swapped URL";
    EXPECT_TRUE(m_publisher->AccessLines("/download/").empty()) << m_publisher->AccessLog();
    EXPECT_FALSE(OtherProgramRan());
    EXPECT_TRUE(m_publisher->WaitForStatistics("installvk_state:0")) << "recorded as a failed install";
}

// The risk this closes, shown: an unsigned description over plain HTTP names
// any program with its MD5, and the installer downloads and runs it.
TEST_F(SignedDescription, WithoutAKeyTheSwappedPackageRunsAsItAlwaysDid) {
    if (!BuiltInPublisherKey().empty()) {
        GTEST_SKIP()
            << "this build carries a publisher key (VK_PUBLISHER_KEY); a settings file cannot remove it";
    }
    StartPublisher({});
    RewritingRelay relay(m_publisher->BaseUrl(), OtherProgram());
    SetSetting("UpdateURL", relay.BaseUrl() + "/xqradodezudad.txt");
    SetSetting("PublisherKey", std::nullopt);
    auto installer = StartInstaller();
    ASSERT_TRUE(PollUntil([&] { return OtherProgramRan(); }, 60s)) << installer->Stderr();
    EXPECT_NE(TestPrefix::ReadHostFile(m_marker).find("/S /unpack="), std::string::npos)
        << "run as the package: " << TestPrefix::ReadHostFile(m_marker);
    EXPECT_GE(relay.OtherRequests(), 1);
    EXPECT_TRUE(m_publisher->AccessLines("/download/").empty());
    installer->Signal(SIGTERM);
    installer->WaitExit(10s);
}

// A build with its own key, and a settings file planted beside it (as a web page
// can drop one into a downloads folder) that names the relay and either another
// key, whose signature the relay puts on the swapped description, or none at
// all, with an authority file: the build's key still decides, and the swapped
// package never runs.
TEST_F(SignedDescription, InABuildWithAKeyAPlantedSettingsFileCannotSwitchTheCheckOff) {
    const std::string keyFile = m_prefix.Root() + "/publisher.key";
    TestPrefix::WriteHostFile(keyFile, kKeyedBuildPrivateKeyPem);
    StartPublisher({"--key", keyFile});
    const Ed25519KeyPair planted = GenerateEd25519KeyPair().value();
    struct Plant {
        const char* name;
        std::optional<std::string> publisherKey;
        bool relaySigns;
    };
    const Plant plants[] = {{"another key", Base64Encode(planted.publicKey), true},
                            {"an empty key", std::string(), false}};
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        std::filesystem::remove(m_marker);
        RewritingRelay relay(m_publisher->BaseUrl(), OtherProgram(),
                             plant.relaySigns ? planted.privateKey : "");
        SetSetting("UpdateURL", relay.BaseUrl() + "/xqradodezudad.txt");
        SetSetting("PublisherKey", plant.publisherKey);
        TestPrefix::WriteHostFile(m_setup + "/vkradodezudad.ini",
                                  TestPrefix::ReadHostFile(m_setup + "/vkradodezudad.ini") +
                                      "CaBundle=Z:\\etc\\ssl\\certs\\ca-certificates.crt\r\n");
        auto installer = StartInstaller(VK_KEYED_INSTALLER);
        EXPECT_EQ(EndAfterRefusals(*installer, 1), 1) << installer->Stderr();
        const std::string trace = installer->Stderr();
        EXPECT_NE(trace.find("PublisherKey ignored: this build carries its own key"), std::string::npos)
            << trace;
        EXPECT_NE(trace.find("CaBundle ignored: this build carries its own key"), std::string::npos) << trace;
        EXPECT_GE(relay.DescriptionsRewritten(), 1);
        EXPECT_EQ(relay.OtherRequests(), 0) << "nothing was downloaded from the swapped URL";
        EXPECT_FALSE(OtherProgramRan());
    }
}

// The same build installs what its publisher signed, with no key in the file at all.
TEST_F(SignedDescription, ABuildWithAKeyInstallsWhatItsPublisherSigned) {
    const std::string keyFile = m_prefix.Root() + "/publisher.key";
    TestPrefix::WriteHostFile(keyFile, kKeyedBuildPrivateKeyPem);
    StartPublisher({"--key", keyFile});
    SetSetting("PublisherKey", std::nullopt);
    auto installer = StartInstaller(VK_KEYED_INSTALLER);
    EXPECT_TRUE(m_publisher->WaitForStatistics("installvk_state:1", 60s)) << installer->Stderr();
    EXPECT_FALSE(m_publisher->AccessLines("/download/").empty()) << m_publisher->AccessLog();
    installer->Signal(SIGTERM);
    installer->WaitExit(10s);
}

TEST_F(SignedDescription, ADescriptionChangedAfterSigningIsRefusedBeforeAnyDownload) {
    StartPublisher({"--tamper"});
    auto installer = StartInstaller();
    EXPECT_EQ(EndAfterRefusals(*installer, 1), 1) << installer->Stderr();
    EXPECT_EQ(m_publisher->AccessLines("GET /xqradodezudad.txt").size() +
                  m_publisher->AccessLines("GET /win/install_intl.txt").size(),
              1u)
        << m_publisher->AccessLog();
    EXPECT_TRUE(m_publisher->AccessLines("/download/").empty()) << m_publisher->AccessLog();
}

}  // namespace
