// Ed25519 through the system's cryptography library: the published test vectors,
// signatures that must fail, the PEM key text, and the strict base64 the keys
// and signatures travel as.

#include "commonlib/util/Ed25519.h"

#include <gtest/gtest.h>

namespace {

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// RFC 8032, section 7.1: tests 1 to 3.
struct Vector {
    const char* secret;
    const char* publicKey;
    const char* message;
    const char* signature;
};
const Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595"
     "bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb43"
     "02aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716"
     "ed28dc027beceea1ec40a"},
};

TEST(Ed25519, SignsAndChecksThePublishedVectors) {
    for (const Vector& v : kVectors) {
        const std::string secret = FromHex(v.secret);
        const std::string message = FromHex(v.message);
        EXPECT_EQ(Ed25519PublicKeyOf(secret), FromHex(v.publicKey)) << v.publicKey;
        EXPECT_EQ(SignEd25519(secret, message), FromHex(v.signature)) << v.signature;
        EXPECT_TRUE(VerifyEd25519(FromHex(v.publicKey), message, FromHex(v.signature))) << v.signature;
    }
}

TEST(Ed25519, RefusesASignatureOfOtherBytesByAnotherKeyOrOfTheWrongSize) {
    const Ed25519KeyPair pair = GenerateEd25519KeyPair().value();
    const Ed25519KeyPair other = GenerateEd25519KeyPair().value();
    ASSERT_NE(pair.publicKey, other.publicKey);
    const std::string message = "[Install]\r\nUrl=http://127.0.0.1/p.exe\r\n";
    const std::string signature = SignEd25519(pair.privateKey, message).value();
    EXPECT_TRUE(VerifyEd25519(pair.publicKey, message, signature));

    std::string flipped = message;
    flipped[12] ^= 1;
    EXPECT_FALSE(VerifyEd25519(pair.publicKey, flipped, signature));
    EXPECT_FALSE(VerifyEd25519(pair.publicKey, message + "\r\n", signature));
    EXPECT_FALSE(VerifyEd25519(other.publicKey, message, signature));
    std::string damaged = signature;
    damaged[40] ^= 0x80;
    EXPECT_FALSE(VerifyEd25519(pair.publicKey, message, damaged));
    EXPECT_FALSE(VerifyEd25519(pair.publicKey, message, signature.substr(0, 63)));
    EXPECT_FALSE(VerifyEd25519(pair.publicKey.substr(1), message, signature));
    EXPECT_FALSE(SignEd25519("short", message).has_value());
}

// The PKCS #8 text OpenSSL writes for the first RFC 8032 secret, and reads back.
TEST(Ed25519, ThePemKeyTextIsOpensslsPkcs8Form) {
    const std::string secret = FromHex(kVectors[0].secret);
    const std::string pem =
        "-----BEGIN PRIVATE KEY-----\n"
        "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
        "-----END PRIVATE KEY-----\n";
    EXPECT_EQ(Ed25519PrivateKeyPem(secret), pem);
    EXPECT_EQ(Ed25519PrivateKeyFromPem(pem), secret);
    EXPECT_FALSE(Ed25519PrivateKeyFromPem("").has_value());
    EXPECT_FALSE(Ed25519PrivateKeyFromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
}

TEST(Base64, DecodesOnlyTheCanonicalTextOfTheExpectedSize) {
    const std::string key = FromHex(kVectors[0].publicKey);
    const std::string text = Base64Encode(key);
    EXPECT_EQ(text, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
    EXPECT_EQ(Base64Decode(text, 32), key);
    const char* refused[] = {
        "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo",    // padding left out
        "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURp=",   // stray bits in the last character
        " 11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=",  // white space
        "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUR==",   // one byte short
        "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo=",   // the URL alphabet
        "",
    };
    for (const char* bad : refused) {
        EXPECT_FALSE(Base64Decode(bad, 32).has_value()) << bad;
    }
    EXPECT_FALSE(Base64Decode(text, 64).has_value());
}

}  // namespace
