// The description command with the signature check, against real nginx servers
// over plain HTTP and HTTPS: every answer needs a valid signature, whatever its
// transport; a refused answer fails its URL and the next one is tried; the
// transport is what libcurl reports it followed; only the final answer's
// signature counts, and only when it was sent once.

#include <gtest/gtest.h>

#include "AppSettings.h"
#include "Updater/DescriptionSignature.h"
#include "commonlib/util/Ed25519.h"
#include "commonlib/util/Encoding.h"
#include "tests/download/RawHttpServer.h"
#include "tests/http/HttpTestLoop.h"
#include "tests/support/LocalServers.h"

namespace {

const std::string kSigned = "[Install]\r\nUrl=http://127.0.0.1:1/signed.exe\r\nVersion=2.2.0\r\n";
const std::string kUnsigned = "[Install]\r\nUrl=http://127.0.0.1:1/unsigned.exe\r\nVersion=2.2.0\r\n";

struct Row {
    const char* name;
    std::vector<std::string> urls;  // "plain:" or "tls:" and a path, the first is the request URL
    HttpResult result;
    const std::string* body;  // what the caller receives
    bool httpsOnly = false;   // the command may not leave HTTPS (as with a key)
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class DescriptionFetch : public testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() {
        s_pair = GenerateEd25519KeyPair().value();
        // libcurl takes a lower-case status line for one; a rewritten, unsigned answer.
        s_lowerCase = std::make_unique<RawHttpServer>([](uint64_t, uint64_t) {
            return "http/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(kUnsigned.size()) + "\r\n\r\n" + kUnsigned;
        });
        const int tlsPort = FreeLoopbackPort();
        s_plain = std::make_unique<NginxServer>(NginxServer::Options{false, PlainLocations(tlsPort)});
        s_tls = std::make_unique<NginxServer>(
            NginxServer::Options{true, TlsLocations(s_plain->Port()), "127.0.0.1", tlsPort});
        for (NginxServer* server : {s_plain.get(), s_tls.get()}) {
            server->Put("signed.txt", kSigned);
            server->Put("unsigned.txt", kUnsigned);
            server->Put("other.txt", kUnsigned);
            server->Put("twice.txt", kSigned);
        }
    }
    static void TearDownTestSuite() {
        s_tls.reset();
        s_plain.reset();
        s_lowerCase.reset();
    }
    void SetUp() override {
        SetHttpExtraCaBundle(TestCertificates::Get().caFile);
        m_savedKey = AppSettings::Instance()->config.publisherKey;
        AppSettings::Instance()->config.publisherKey = Base64Encode(s_pair.publicKey);
    }
    void TearDown() override {
        AppSettings::Instance()->config.publisherKey = m_savedKey;
        SetHttpExtraCaBundle("");
    }

    static std::string SignatureOf(const std::string& bytes) {
        return Base64Encode(SignEd25519(s_pair.privateKey, bytes).value());
    }
    static std::string AddSignature(const std::string& bytes) {
        return "add_header " + std::string(kDescriptionSignatureHeader) + " \"" + SignatureOf(bytes) +
               "\" always; ";
    }
    // Signed and other-bytes answers, and a redirect that carries a signature of
    // other bytes to the signed answer.
    static std::string CommonLocations() {
        return "absolute_redirect off;\n"
               "location = /signed.txt { " +
               AddSignature(kSigned) +
               "}\n"
               "location = /other.txt { " +
               AddSignature(kSigned) +
               "}\n"
               "location = /hop { " +
               AddSignature(kUnsigned) +
               "return 302 /signed.txt; }\n"
               // The redirect signs what the final answer brings; the final answer is unsigned.
               "location = /signed-hop { " +
               AddSignature(kUnsigned) +
               "return 302 /unsigned.txt; }\n"
               // Two signatures, the valid one last.
               "location = /twice.txt { add_header " +
               std::string(kDescriptionSignatureHeader) + " \"" + SignatureOf(kUnsigned) + "\" always; " +
               AddSignature(kSigned) + "}\n";
    }
    static std::string PlainLocations(int tlsPort) {
        return CommonLocations() +
               "location = /upgrade { return 302 https://127.0.0.1:" + std::to_string(tlsPort) +
               "/unsigned.txt; }\n";
    }
    static std::string TlsLocations(int plainPort) {
        return CommonLocations() +
               "location = /downgrade { return 302 http://127.0.0.1:" + std::to_string(plainPort) +
               "/unsigned.txt; }\n"
               "location = /downgrade-lower-case { return 302 " +
               s_lowerCase->Url("/unsigned.txt") + "; }\n";
    }
    static std::u16string Url(const std::string& place) {
        const bool tls = place.starts_with("tls:");
        const NginxServer& server = tls ? *s_tls : *s_plain;
        return FromUtf8(server.BaseUrl() + place.substr(place.find(':') + 1));
    }

    HttpTestLoop m_loop;
    CommandOutcome m_outcome;
    std::string m_savedKey;
    static inline Ed25519KeyPair s_pair;
    static inline std::unique_ptr<NginxServer> s_plain;
    static inline std::unique_ptr<NginxServer> s_tls;
    static inline std::unique_ptr<RawHttpServer> s_lowerCase;
};

TEST_P(DescriptionFetch, TakesOnlyWhatTheRuleAllows) {
    const Row& row = GetParam();
    std::u16string alternates;
    for (const std::string& place : row.urls) {
        alternates += (alternates.empty() ? u"" : u";") + Url(place);
    }
    CHttpCommand command;
    command.SetAnswerCheck(&CheckDescriptionAnswer);
    command.SetHttpsOnly(row.httpsOnly);
    const int lowerCaseAnswers = s_lowerCase->Connections();
    ASSERT_TRUE(command.GetWithAlternates(row.urls.size() > 1 ? alternates : u"", Url(row.urls[0]),
                                          &CommandOutcome::Callback, &m_outcome, false, u""));
    ASSERT_TRUE(m_loop.RunUntil([this] { return m_outcome.calls > 0; }, 30000));
    EXPECT_EQ((HttpResult{m_outcome.type, m_outcome.code}), row.result);
    EXPECT_EQ(m_outcome.body, *row.body);
    if (row.httpsOnly) {
        EXPECT_EQ(s_lowerCase->Connections(), lowerCaseAnswers);  // libcurl never went there
    }
}

const std::string kNothing;
const HttpResult kTaken{0, 0};
const HttpResult kRefused{kErrorTypeUser, kDescriptionSignatureRefused};
const HttpResult kSchemeRefused{kErrorTypeCurl, CURLE_UNSUPPORTED_PROTOCOL};

INSTANTIATE_TEST_SUITE_P(
    Rows, DescriptionFetch,
    testing::Values(
        Row{"SignedOverPlainHttp", {"plain:/signed.txt"}, kTaken, &kSigned},
        Row{"UnsignedOverPlainHttp", {"plain:/unsigned.txt"}, kRefused, &kNothing},
        Row{"SignedOverHttps", {"tls:/signed.txt"}, kTaken, &kSigned},
        // A valid certificate names the server, not the publisher.
        Row{"UnsignedOverHttps", {"tls:/unsigned.txt"}, kRefused, &kNothing},
        Row{"OtherBytesOverHttps", {"tls:/other.txt"}, kRefused, &kNothing},
        // The refused HTTPS answer fails its URL; the plain-HTTP one is tried next.
        Row{"RefusedHttpsThenSignedHttp", {"tls:/other.txt", "plain:/signed.txt"}, kTaken, &kSigned},
        Row{"HttpsRedirectedToPlainHttp", {"tls:/downgrade"}, kRefused, &kNothing},
        // Whoever answered the plain-HTTP request chose where HTTPS led.
        Row{"PlainHttpRedirectedToHttps", {"plain:/upgrade"}, kRefused, &kNothing},
        Row{"TheFinalAnswersSignatureReplacesARedirects", {"plain:/hop"}, kTaken, &kSigned},
        // The transport is what libcurl followed, whatever the status line's letter case.
        Row{"HttpsRedirectedToALowerCaseStatusLine", {"tls:/downgrade-lower-case"}, kRefused, &kNothing},
        // An HTTPS-only command never leaves HTTPS: libcurl refuses the redirect itself.
        Row{"HttpsOnlyRefusesTheRedirectToPlainHttp",
            {"tls:/downgrade-lower-case"},
            kSchemeRefused,
            &kNothing,
            true},
        // Then the next URL is asked.
        Row{"HttpsOnlyMovesOnToTheNextUrl", {"tls:/downgrade", "plain:/signed.txt"}, kTaken, &kSigned, true},
        Row{"ASignatureOnTheRedirectOnly", {"plain:/signed-hop"}, kRefused, &kNothing},
        Row{"TwoSignaturesAreMalformed", {"plain:/twice.txt"}, kRefused, &kNothing}),
    [](const testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
