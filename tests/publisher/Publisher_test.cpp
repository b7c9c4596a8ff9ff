// vk_publisher as its peers see it: the description it serves and prints, the
// settings file it writes, its faults, and its collectors. The running cases
// talk to a real vk_publisher (nginx, dnsmasq) in the test's own namespace.

#include "tools/publisher/Publisher.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "AppSettings.h"
#include "Updater/DescriptionSignature.h"
#include "commonlib/logger/DefaultKeys.h"
#include "commonlib/logger/DownloadLog.h"
#include "commonlib/util/DesEcb.h"
#include "commonlib/util/Ed25519.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/MD5.h"
#include "tests/support/LoopbackSettings.h"
#include "tests/support/PublisherProcess.h"
#include "tests/support/TestPrefix.h"

namespace {

// Tests the publisher at three levels: its text and option functions called in process, its
// programs run through a shell, and a live server reached over HTTP. Request turns one libcurl
// transfer into a Reply, and the tests compare that with the sample package read straight from
// disk. SignatureUnder joins the two sides, checking a served description against the public key
// in the publisher's own settings file. A server case must see Ready() succeed before it uses the
// base address or the settings file.
struct Reply {
    long status = 0;
    std::string body;
    std::string headers;  // the header lines as they came
};

// Serves for both body and header lines, and may be called many times per transfer, so it appends.
// It has to return the full byte count, because libcurl treats a smaller number as an error and
// aborts.
size_t Collect(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// One request with libcurl, no proxy: GET (with a Range when given), or a POST
// of `body`, or of a form when `form` has parts.
Reply Request(const std::string& url, const std::string& range = "", const std::string* body = nullptr,
              const std::vector<std::pair<std::string, std::string>>& form = {}) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Bounds the whole transfer to 20 seconds, so a server that stops answering fails the case
    // instead of hanging it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    if (!range.empty()) {
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }
    if (body != nullptr) {
        // libcurl keeps this pointer and does not copy the body, so the caller's string must live
        // until the transfer is done. The size is given separately, so the body is not cut at a
        // zero byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    curl_mime* mime = nullptr;
    if (!form.empty()) {
        // The parts copy the names and values, but the form itself is only referenced by the
        // handle, so it may be freed only after the transfer.
        mime = curl_mime_init(curl);
        for (const auto& [name, value] : form) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, value.c_str(), value.size());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    }
    // A transfer that fails leaves the status at 0, which matches no HTTP status, so the caller's
    // status check fails without separate error handling.
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    }
    // Accepts null, so requests without a form need no branch here.
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    return reply;
}

// Reads the package independently of the publisher, so that sizes, digests and ranges are compared
// with the real bytes.
std::string SamplePackage() {
    return TestPrefix::ReadHostFile(VK_SAMPLE_PACKAGE);
}

std::string Md5Of(const std::string& bytes) {
    return MD5(bytes.data(), bytes.size()).hex_digest();
}

// The newline before the key keeps "Size" from matching the end of a longer name, and also means
// that a key on the very first line is not found; a description starts with its section line, so
// that does not matter. The value ends before the carriage return. The key goes into the pattern
// as it is, so it must hold no regex characters.
std::string ValueOf(const std::string& text, const std::string& key) {
    std::smatch match;
    return std::regex_search(text, match, std::regex("\n" + key + "=([^\r\n]*)")) ? match[1].str() : "";
}

// The state of a description answer's signature under the key a settings file names.
SignatureState SignatureUnder(const std::string& settingsFile, const Reply& reply) {
    const std::string key = ReadHostSettingsFile(settingsFile, false, "").publisherKey;
    ProtoValue headers(ProtoValue::Object);
    std::smatch match;
    // If the header is missing, `headers` stays an empty object and the verdict is left to
    // ReadSignatureState, so an unsigned answer is a state to compare and not an error here.
    if (std::regex_search(reply.headers, match,
                          std::regex(std::string(kDescriptionSignatureHeader) + ": ([^\r\n]*)"))) {
        headers[FromUtf8(kDescriptionSignatureHeader)] = ProtoValue(FromUtf8(match[1].str()));
    }
    // A key that does not decode to the Ed25519 length is replaced instead of throwing, so the
    // caller still gets a state and its comparison fails in the normal way.
    return ReadSignatureState(Base64Decode(key, kEd25519PublicKeySize).value_or(""), reply.body, headers);
}

TEST(PublisherDescription, CarriesTheRealSizeMd5AndVersionAndRefusesWhatTheInstallerWouldRefuse) {
    const std::string package = SamplePackage();
    const PackageFacts facts = ReadPackageFacts(VK_SAMPLE_PACKAGE).value();
    EXPECT_EQ(facts.size, package.size());
    EXPECT_EQ(facts.md5, Md5Of(package));
    // The address is only text here: nothing is fetched from it, so no server needs to listen
    // there.
    const std::string text = DescriptionText({"http://127.0.0.1:1/p.exe", facts, "3.4.5", ""});
    // Compared as a whole, which fixes the order of the keys and the CRLF line ends, not just the
    // values.
    EXPECT_EQ(text, "[Install]\r\nUrl=http://127.0.0.1:1/p.exe\r\nSize=" + std::to_string(package.size()) +
                        "\r\nMd5=" + facts.md5 + "\r\nVersion=3.4.5\r\n");
    // Refusal is shown by empty text: first for a scheme other than HTTP, then for a version with
    // two parts instead of three.
    EXPECT_EQ(DescriptionText({"ftp://127.0.0.1/p.exe", facts, "3.4.5", ""}), "");
    EXPECT_EQ(DescriptionText({"http://127.0.0.1/p.exe", facts, "3.4", ""}), "");
    // A directory exists but is not a package file, so it must give no facts instead of facts with
    // a size of zero.
    EXPECT_FALSE(ReadPackageFacts(std::filesystem::temp_directory_path().string()).has_value());
    const std::string wrong = WrongMd5(facts.md5);
    EXPECT_EQ(wrong.size(), 32u);
    // The wrong digest keeps the length of a real one and differs at every position, so even a
    // comparison of only a part of it can't match.
    for (size_t i = 0; i < wrong.size(); ++i) {
        EXPECT_NE(wrong[i], facts.md5[i]);
    }
}

TEST(PublisherOptions, RefuseAnAddressOffLoopbackAndAnIncompleteDescribe) {
    bool help = false;
    std::string error;
    EXPECT_FALSE(ParsePublisherOptions({"--address", "192.0.2.1"}, help, error));
    // A host name is refused even though this one normally means loopback; the option takes a
    // numeric address.
    EXPECT_FALSE(ParsePublisherOptions({"--address", "localhost"}, help, error));
    EXPECT_FALSE(ParsePublisherOptions({"--describe", "p", "--version", "1.0.0"}, help, error));
    EXPECT_FALSE(ParsePublisherOptions(
        {"--describe", "p", "--version", "1.0.0", "--url", "http://127.0.0.1/p", "--out", "d.txt"}, help,
        error))
        << "--describe signs: it needs --key";
    // Above 65535, the highest port number, so it must be refused and not wrapped into the valid
    // range.
    EXPECT_FALSE(ParsePublisherOptions({"--port", "70000"}, help, error));
    EXPECT_FALSE(ParsePublisherOptions({"--slow"}, help, error));
    EXPECT_FALSE(ParsePublisherOptions({"--frobnicate"}, help, error));
    // The empty entry between the two commas makes the whole list invalid; it is not skipped.
    EXPECT_FALSE(ParsePublisherOptions({"--clause-names", "A,,B"}, help, error));
    EXPECT_FALSE(ParsePublisherOptions({"--clause-names", ""}, help, error));
    // Loopback is the whole 127 block, so an address other than the usual one must be accepted.
    const auto options = ParsePublisherOptions({"--address", "127.0.0.9", "--down-for", "3"}, help, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->address, "127.0.0.9");
    EXPECT_EQ(options->downFor, 3);
}

TEST(PublisherSettings, TheInstallerReadsEveryAddressKeyAsThePublishersOrLoopback) {
    TestPrefix prefix;
    const std::string path = prefix.Root() + "/vkradodezudad.ini";
    const std::string base = "http://127.0.0.3:4567";
    const std::string publicKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    TestPrefix::WriteHostFile(path, SettingsText({base, "127.0.0.3", 5353, "127.0.0.254", true, publicKey}));
    const std::string text = TestPrefix::ReadHostFile(path);
    // The leading newline makes sure the key stands at the start of a line and is not just the
    // tail of a longer key.
    for (const std::string& key : AddressSettingKeys()) {
        EXPECT_NE(text.find("\n" + key + "="), std::string::npos) << key;
    }
    const SettingsFile read = ReadHostSettingsFile(path, true, "");
    EXPECT_TRUE(read.problems.empty());
    // Each of these addresses must begin with the publisher's base, so that an installer using
    // this file does not contact another host through them.
    for (const std::u16string* url : {&read.bigServerUrl, &read.updateUrl, &read.downloadLogUrl,
                                      &read.protocolListUrl, &read.accountUrl}) {
        EXPECT_TRUE(ToUtf8(*url).starts_with(base)) << ToUtf8(*url);
    }
    EXPECT_EQ(read.updateUrl, FromUtf8(base + "/win/install_intl.txt"));
    for (const std::u16string* list :
         {&read.publicDnsServers, &read.netTestDnsServers, &read.downloadSpares, &read.configSpares}) {
        EXPECT_EQ(*list, u"127.0.0.3");
    }
    EXPECT_EQ(read.dnsPort, 5353);
    // Five entries are expected: the first pairs the two loopback addresses given to SettingsText,
    // and the other four are present but empty.
    EXPECT_EQ(read.spareRegions, (std::vector<std::u16string>{u"127.0.0.254=127.0.0.3", u"", u"", u"", u""}));
    // The two collector keys are not given to SettingsText, so the reader must come out with the
    // same defaults that the collector tests below use to seal and sign.
    EXPECT_EQ(read.statisticsKey, kDefaultStatisticsKey);
    EXPECT_EQ(read.downloadLogKey, kDefaultDownloadLogKey);
    EXPECT_EQ(read.publisherKey, publicKey);
}

// One row holds the arguments that switch on a fault and what a client must then see. Digest and
// signature are separate expectations, because a description can carry a wrong digest and still be
// properly signed.
struct FaultRow {
    const char* name;
    std::vector<std::string> args;
    bool realMd5;
    long rangeStatus;  // the answer to "Range: bytes=0-9"
    SignatureState signature;
};

// GoogleTest finds this by argument lookup when it prints a failing row; without it the parameter
// would be shown as raw bytes.
void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

// Holds no state: each case starts a publisher of its own with the row's arguments.
class RunningPublisher : public testing::TestWithParam<FaultRow> {};

TEST_P(RunningPublisher, ServesTheDescriptionOfThePackageItServesAtEveryBuildsPath) {
    const FaultRow& row = GetParam();
    PublisherProcess publisher({row.args});
    ASSERT_TRUE(publisher.Ready());
    const std::string package = SamplePackage();
    for (const char* path : kDescriptionPaths) {
        const Reply description = Request(publisher.BaseUrl() + path);
        ASSERT_EQ(description.status, 200) << path;
        EXPECT_EQ(ValueOf(description.body, "Size"), std::to_string(package.size()));
        // Comparing the result of the comparison with the flag covers both kinds of row: the
        // digests must match when `realMd5` is true and must differ when it is false.
        EXPECT_EQ(ValueOf(description.body, "Md5") == Md5Of(package), row.realMd5);
        EXPECT_EQ(ValueOf(description.body, "Version"), "2.2.0");
        EXPECT_EQ(ValueOf(description.body, "Url"), publisher.BaseUrl() + kPackagePath);
        EXPECT_EQ(SignatureUnder(publisher.SettingsFile(), description), row.signature)
            << description.headers;
    }
    const Reply ranged = Request(publisher.BaseUrl() + kPackagePath, "0-9");
    EXPECT_EQ(ranged.status, row.rangeStatus);
    // The range 0-9 includes both ends, so a 206 answer holds ten bytes. A server that ignores the
    // range answers 200 with the whole package.
    EXPECT_EQ(ranged.body, row.rangeStatus == 206 ? package.substr(0, 10) : package);
    // nginx logs a request once its answer has gone out, so the client may be first.
    EXPECT_TRUE(publisher.WaitForAccess(" " + std::to_string(row.rangeStatus) + " " +
                                        std::to_string(ranged.body.size()) + " \"bytes=0-9\""))
        << publisher.AccessLog();
    EXPECT_EQ(publisher.Stop(), 0);
}

// The protocol-list request names no language: a publisher serves each
// language's build its own clause names, in the order given.
TEST(RunningPublisherProtocolList, ServesTheClauseNamesItWasGiven) {
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> names;
    };
    // The first row passes no option and so fixes the default names. The others give two and three
    // names, to show that the count follows the list.
    const Row rows[] = {
        {{}, {"Service Agreement", "Privacy Policy"}},
        {{"--clause-names", "服務條款,隱私政策"}, {"服務條款", "隱私政策"}},
        {{"--clause-names", "服务条款,隐私政策,儿童隐私保护指引"},
         {"服务条款", "隐私政策", "儿童隐私保护指引"}},
    };
    for (const Row& row : rows) {
        PublisherProcess publisher({row.args});
        ASSERT_TRUE(publisher.Ready());
        const Reply list = Request(publisher.BaseUrl() + kProtocolListPath);
        ASSERT_EQ(list.status, 200);
        std::vector<std::string> names;
        // Reads the raw JSON without parsing it, so it sees the names as they were sent: UTF-8
        // text passes, while a name written with escape sequences would not compare equal.
        const std::regex name("\"name\":\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(list.body.begin(), list.body.end(), name);
             it != std::sregex_iterator(); ++it) {
            names.push_back((*it)[1].str());
        }
        EXPECT_EQ(names, row.names) << list.body;
        // The link inside the list must also lead back to this publisher, not only the address of
        // the list itself.
        EXPECT_NE(list.body.find(publisher.BaseUrl() + "/html/privacy.html"), std::string::npos);
        EXPECT_EQ(publisher.Stop(), 0);
    }
}

// WrongMd5 and Tamper both serve a digest that does not match the package, but only Tamper breaks
// the signature, because its description no longer agrees with what was signed. Ranges200 leaves
// the description alone and changes only the status from 206 to 200. The row names become part of
// the test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Faults, RunningPublisher,
    testing::Values(FaultRow{"AsItIs", {}, true, 206, SignatureState::Valid},
                    FaultRow{"WrongMd5", {"--wrong-md5"}, false, 206, SignatureState::Valid},
                    FaultRow{"Ranges200", {"--ranges-200"}, true, 200, SignatureState::Valid},
                    FaultRow{"Tamper", {"--tamper"}, false, 206, SignatureState::Invalid}),
    [](const testing::TestParamInfo<FaultRow>& row) { return std::string(row.param.name); });

TEST(RunningPublisherCollectors, StoreDecipheredStatisticsAndOnlyDownloadLogsWithTheirSignature) {
    PublisherProcess publisher;
    ASSERT_TRUE(publisher.Ready());
    const CDesEcbCipher cipher(kDefaultStatisticsKey);
    const std::string line =
        "2026-01-02 "
        "03:04:05\t\tc_downInstall_hollin_5.2\t1\t2.2.0\tm\tp\t0\tos\tinstallvk_state:1\tinstallvk_time:5";
    const std::string sealed = cipher.Encrypt(line);
    // A statistics batch is a JSON array whose `body` is the enciphered line written as upper-case
    // hex, so the binary text can travel inside JSON.
    const std::string batch =
        "[{\"body\":\"" + ToHexUpper(sealed.data(), sealed.size()) + "\",\"headers\":{}}]";
    EXPECT_EQ(Request(publisher.BaseUrl() + kInstallerStatisticsPath, "", &batch).status, 200);
    // Eight hex digits are four bytes, less than one 8-byte DES block, so this can't be deciphered
    // and must be answered with 400.
    const std::string notDeciphered = "[{\"body\":\"00112233\"}]";
    EXPECT_EQ(Request(publisher.BaseUrl() + kDownloadStatisticsPath, "", &notDeciphered).status, 400);
    // Exactly one record shows that the refused batch stored nothing. It is an ASSERT because the
    // next check reads element 0.
    ASSERT_EQ(publisher.StatisticsRecords().size(), 1u);
    // The tab-separated line comes out as named JSON fields, which shows that it was deciphered
    // and split and not just stored as received.
    EXPECT_NE(publisher.StatisticsRecords()[0].find("\"count_dimension\":\"installvk_state:1\""),
              std::string::npos)
        << publisher.StatisticsRecords()[0];

    // The signature covers these exact bytes, spaces and line breaks included. The stored record
    // is written without them, which is why the search below uses the compact form.
    const std::string data = "[\n   {\n      \"file_name\" : \"xqinstaller.exe\"\n   }\n]";
    const std::string url = publisher.BaseUrl() + kDownloadLogPath;
    // The form is the same as the accepted one but for the key in the digest, so the 403 can only
    // come from the signature. Nothing may have been stored at that point.
    EXPECT_EQ(Request(url, "", nullptr, {{"sign", Md5Of("wrong key" + data)}, {"data", data}}).status, 403);
    EXPECT_TRUE(publisher.DownloadLogRecords().empty());
    EXPECT_EQ(Request(url, "", nullptr,
                      {{"sign", DownloadLogSignature(kDefaultDownloadLogKey, data)}, {"data", data}})
                  .status,
              200);
    ASSERT_EQ(publisher.DownloadLogRecords().size(), 1u);
    EXPECT_NE(publisher.DownloadLogRecords()[0].find("\"file_name\":\"xqinstaller.exe\""), std::string::npos);
}

// The key a publisher stand-in makes at its first start stays in its state
// folder, private to its owner, and signs again after a restart.
TEST(RunningPublisherKey, IsMadeOnceInTheStateFolderAndKeptAcrossStarts) {
    TestPrefix dir;
    const std::string state = dir.Root() + "/state";
    std::string firstKey;
    for (int start = 0; start < 2; ++start) {
        // The process object ends with each pass, while the state folder and settings path stay
        // the same, so the second start meets what the first one left behind.
        PublisherProcess publisher({{}, state, dir.Root() + "/vkradodezudad.ini"});
        ASSERT_TRUE(publisher.Ready());
        const std::string key = ReadHostSettingsFile(publisher.SettingsFile(), false, "").publisherKey;
        ASSERT_TRUE(Base64Decode(key, kEd25519PublicKeySize).has_value()) << key;
        // Having the same key in the settings file is not enough: the running publisher must also
        // sign with its private half, on both starts.
        EXPECT_EQ(
            SignatureUnder(publisher.SettingsFile(), Request(publisher.BaseUrl() + kDomesticDescriptionPath)),
            SignatureState::Valid);
        if (start == 0) {
            firstKey = key;
        } else {
            EXPECT_EQ(key, firstKey) << "a second start signs with the same key";
        }
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the key file would fail the
    // regular-file check below.
    ASSERT_EQ(::lstat((state + "/publisher.key").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask keeps the set-id and sticky bits as well as the permissions, so the mode must be
    // exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A status of -1 stands for a command that could not be started or did not exit by itself, so it
// can't be mistaken for an exit code.
struct ShellRun {
    int status = -1;
    std::string out;
};

// A command line run through the shell, its standard output captured.
ShellRun Shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[512];
    // fread returns 0 at the end of the output, which ends the loop; a shorter last block is
    // appended with its real length.
    while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) {
        run.out.append(buffer, n);
    }
    // Waits for the command, so it comes after all output has been read; closing earlier could
    // break off a command that is still writing.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A real publisher's path: a key pair, a signed description, and desccheck's
// verdict on it and on what was changed after signing.
TEST(PublisherKeyTools, KeygenDescribeAndDesccheckAgree) {
    TestPrefix dir;
    const std::string root = dir.Root();
    // Quoted for the shell, so paths with spaces work; a path that contains a single quote would
    // not.
    const std::string publisher = "'" + PublisherProcess::Program() + "'";
    const std::string check = std::string("'") + VK_DESCCHECK + "'";

    const ShellRun keygen = Shell(publisher + " --keygen '" + root + "/k.pem'");
    ASSERT_EQ(keygen.status, 0);
    const std::string publicKey = keygen.out.substr(0, keygen.out.find('\n'));
    ASSERT_TRUE(Base64Decode(publicKey, kEd25519PublicKeySize).has_value()) << keygen.out;
    const std::string pem = TestPrefix::ReadHostFile(root + "/k.pem");
    EXPECT_EQ(keygen.out, publicKey + "\n") << "only the public key is shown";
    // The second run must fail with 1, and the comparison below shows that it left the existing
    // key file untouched. The expected error message is kept out of the test log.
    EXPECT_EQ(Shell(publisher + " --keygen '" + root + "/k.pem' 2>/dev/null").status, 1)
        << "never over a key";
    EXPECT_EQ(TestPrefix::ReadHostFile(root + "/k.pem"), pem);
    struct stat st {};
    ASSERT_EQ(::stat((root + "/k.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const std::string url = "https://download.example/launcher_setup.exe";
    const ShellRun describe =
        Shell(publisher + " --describe '" + VK_SAMPLE_PACKAGE + "' --version 2.2.0 --url " + url +
              " --key '" + root + "/k.pem' --out '" + root + "/d.txt'");
    ASSERT_EQ(describe.status, 0);
    const std::string description = TestPrefix::ReadHostFile(root + "/d.txt");
    EXPECT_EQ(description, DescriptionText({url, ReadPackageFacts(VK_SAMPLE_PACKAGE).value(), "2.2.0", ""}));
    const std::string signature = TestPrefix::ReadHostFile(root + "/d.txt.sig");
    // The printed line is the header name followed by exactly what the .sig file holds, line end
    // included, so it can be served as a header as it stands.
    EXPECT_EQ(describe.out, std::string(kDescriptionSignatureHeader) + ": " + signature);

    const std::string settings = root + "/vkradodezudad.ini";
    TestPrefix::WriteHostFile(settings, "[Debug]\r\nPublisherKey=" + publicKey + "\r\n");
    const std::string otherKey = Base64Encode(GenerateEd25519KeyPair().value().publicKey);
    // No signature file is named, so desccheck looks for the one beside the description. The exit
    // codes tell the outcomes apart: 0 for a valid signature, 1 for one that does not hold or is
    // absent, 2 for an unusable argument.
    EXPECT_EQ(Shell(check + " --key " + publicKey + " '" + root + "/d.txt'").status, 0);
    EXPECT_EQ(Shell(check + " --settings '" + settings + "' '" + root + "/d.txt'").status, 0);
    EXPECT_EQ(Shell(check + " --key " + otherKey + " '" + root + "/d.txt'").status, 1);
    // An added blank line leaves all the values as they were, yet the check must fail, because the
    // signature covers the bytes and not their meaning.
    TestPrefix::WriteHostFile(root + "/changed.txt", description + "\r\n");
    EXPECT_EQ(
        Shell(check + " --key " + publicKey + " '" + root + "/changed.txt' '" + root + "/d.txt.sig'").status,
        1);
    EXPECT_EQ(Shell(check + " --key " + publicKey + " '" + root + "/changed.txt'").status, 1)
        << "no signature";
    // A malformed key gives 2 and not 1, so a caller can tell a mistake in the command from a bad
    // description.
    EXPECT_EQ(Shell(check + " --key short '" + root + "/d.txt' 2>/dev/null").status, 2);
}

}  // namespace
