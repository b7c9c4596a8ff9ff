// The rule that decides whether a fetched install description may be used:
// plain HTTP or HTTPS, a signature header that is valid, missing, malformed or
// made for other bytes, and a publisher key set or not, checked with real
// Ed25519 keys.
#include "Updater/DescriptionSignature.h"

#include <gtest/gtest.h>

#include "commonlib/util/Ed25519.h"
#include "commonlib/util/Encoding.h"

namespace {

// Signatures cover these exact bytes, line ends included, so changing this text in one place only
// would turn a valid signature into one for other bytes.
const std::string kBody =
    "[Install]\r\nUrl=http://127.0.0.1:1/download/xqinstaller.exe\r\nSize=4631168\r\n"
    "Md5=0123456789abcdef0123456789abcdef\r\nVersion=2.2.0\r\n";

// The order matters: the value is used as an index into the names printed for a failing row, so a
// new state needs its name at the same position there.
enum class Sig { Valid, Missing, Malformed, OtherBytes };
enum class Key { Set, None };

// Rows name the kind of signature instead of holding one, because they are built before the suite
// has generated its key pair.
struct Row {
    const char* url;
    Sig signature;
    Key key;
    bool accepted;
};

// googletest prints a row through this operator when a case fails; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& out, const Row& row) {
    static const char* const kSig[] = {"valid", "missing", "malformed", "for other bytes"};
    return out << row.url << ", signature " << kSig[static_cast<int>(row.signature)] << ", key "
               << (row.key == Key::Set ? "set" : "none");
}

class DescriptionRule : public testing::TestWithParam<Row> {
protected:
    // Runs once before the first row, so all rows share one pair and a signature made for a row
    // matches the key that row is judged with.
    static void SetUpTestSuite() { s_pair = GenerateEd25519KeyPair().value(); }

    // Builds the answer's headers for one row. The unrelated field is there in every state, so
    // "missing" means an answer that has headers but no signature among them.
    static ProtoValue Headers(Sig signature) {
        ProtoValue headers(ProtoValue::Object);
        headers[u"Content-Type"] = ProtoValue(u"text/plain");
        switch (signature) {
            case Sig::Missing:
                return headers;
            case Sig::Valid:
                return WithSignature(headers, SignEd25519(s_pair.privateKey, kBody).value());
            case Sig::OtherBytes:
                // A well-formed signature by the right key, but over two more bytes than the body
                // judged. It can fail only in the verification itself, not while the header is
                // being read.
                return WithSignature(headers, SignEd25519(s_pair.privateKey, kBody + "\r\n").value());
            case Sig::Malformed:
                // Leaves the switch for the lines below it, which set a header that cannot be
                // decoded to a signature.
                break;
        }
        headers[FromUtf8(kDescriptionSignatureHeader)] = ProtoValue(u"not base64, and too short");
        return headers;
    }
    static ProtoValue WithSignature(ProtoValue headers, const std::string& signature) {
        headers[FromUtf8(kDescriptionSignatureHeader)] = ProtoValue(FromUtf8(Base64Encode(signature)));
        return headers;
    }
    static std::string KeyText(Key key) { return key == Key::Set ? Base64Encode(s_pair.publicKey) : ""; }

    static inline Ed25519KeyPair s_pair;
};

TEST_P(DescriptionRule, TakesOrRefusesTheDescription) {
    const Row& row = GetParam();
    // The body is the same for every row, so a different verdict can come only from the key, the
    // header or the URL.
    const HttpResult result = JudgeDescription(KeyText(row.key), kBody, Headers(row.signature), row.url);
    if (row.accepted) {
        EXPECT_EQ(result, (HttpResult{0, 0}));
    } else {
        // Missing, malformed and mismatched signatures all give this one result; the caller is not
        // told which of them it was.
        EXPECT_EQ(result, (HttpResult{kErrorTypeUser, kDescriptionSignatureRefused}));
    }
}

constexpr const char* kHttp = "http://127.0.0.1:18081/xqradodezudad.txt";
constexpr const char* kHttps = "https://127.0.0.1:18443/xqradodezudad.txt";

// All 2 x 4 x 2 = 16 combinations of transport, signature and key are listed. With a key set, only
// the valid signature is accepted, and the two transports have the same verdicts.
INSTANTIATE_TEST_SUITE_P(
    Rows, DescriptionRule,
    testing::Values(
        // With the publisher's key every answer needs a valid signature: over plain HTTP,
        Row{kHttp, Sig::Valid, Key::Set, true}, Row{kHttp, Sig::Missing, Key::Set, false},
        Row{kHttp, Sig::Malformed, Key::Set, false}, Row{kHttp, Sig::OtherBytes, Key::Set, false},
        // and over HTTPS, where a certificate only says who answered.
        Row{kHttps, Sig::Valid, Key::Set, true}, Row{kHttps, Sig::Missing, Key::Set, false},
        Row{kHttps, Sig::Malformed, Key::Set, false}, Row{kHttps, Sig::OtherBytes, Key::Set, false},
        // Without a key nothing is looked at, as before signatures.
        Row{kHttp, Sig::Valid, Key::None, true}, Row{kHttp, Sig::Missing, Key::None, true},
        Row{kHttp, Sig::Malformed, Key::None, true}, Row{kHttp, Sig::OtherBytes, Key::None, true},
        Row{kHttps, Sig::Valid, Key::None, true}, Row{kHttps, Sig::Missing, Key::None, true},
        Row{kHttps, Sig::Malformed, Key::None, true}, Row{kHttps, Sig::OtherBytes, Key::None, true}));

TEST(DescriptionSignatureHeader, IsFoundInAnyLetterCaseAndRefusedWhenRepeated) {
    const Ed25519KeyPair pair = GenerateEd25519KeyPair().value();
    const std::u16string signature = FromUtf8(Base64Encode(SignEd25519(pair.privateKey, kBody).value()));
    ProtoValue headers(ProtoValue::Object);
    headers[u"x-signature-ed25519"] = ProtoValue(signature);
    EXPECT_EQ(ReadSignatureState(pair.publicKey, kBody, headers), SignatureState::Valid);
    // The object now holds two keys that differ only in letter case. Both values are valid, yet
    // the answer is refused: a repeated header is malformed whatever it contains, so no choice
    // between the values is ever made.
    headers[u"X-SIGNATURE-ED25519"] = ProtoValue(signature);
    EXPECT_EQ(ReadSignatureState(pair.publicKey, kBody, headers), SignatureState::Malformed);
    EXPECT_EQ(ReadSignatureState(pair.publicKey, kBody, ProtoValue()), SignatureState::Missing);
    // A transfer posts a field sent twice in one answer as an array of its values.
    ProtoValue repeated(ProtoValue::Object);
    // Appending twice under one key makes the array form. Here too both entries are valid, so the
    // refusal is due to the repetition alone.
    repeated[u"X-Signature-Ed25519"].append(ProtoValue(signature));
    repeated[u"X-Signature-Ed25519"].append(ProtoValue(signature));
    EXPECT_EQ(ReadSignatureState(pair.publicKey, kBody, repeated), SignatureState::Malformed);
}

// The signature is genuine and matches the body, but it was made with another private key. It has
// to be checked against the configured public key, so being valid for some key is not enough.
TEST(DescriptionSignatureHeader, AnotherPublishersValidSignatureVouchesForNothing) {
    const Ed25519KeyPair ours = GenerateEd25519KeyPair().value();
    const Ed25519KeyPair theirs = GenerateEd25519KeyPair().value();
    ProtoValue headers(ProtoValue::Object);
    headers[FromUtf8(kDescriptionSignatureHeader)] =
        ProtoValue(FromUtf8(Base64Encode(SignEd25519(theirs.privateKey, kBody).value())));
    EXPECT_EQ(JudgeDescription(Base64Encode(ours.publicKey), kBody, headers, kHttps),
              (HttpResult{kErrorTypeUser, kDescriptionSignatureRefused}));
    EXPECT_EQ(JudgeDescription(Base64Encode(ours.publicKey), kBody, ProtoValue(), ""),
              (HttpResult{kErrorTypeUser, kDescriptionSignatureRefused}))
        << "an answer of unknown origin counts as plain HTTP";
}

}  // namespace
