// Ed25519 against the openssl command: the key files it writes and reads, and
// its signatures. Linux only, where that command is at hand.

#include <gtest/gtest.h>

#include <cstdlib>

#include "commonlib/util/Ed25519.h"
#include "tests/support/TestPrefix.h"

namespace {

// The key file vk_publisher keeps is what the openssl command makes and reads.
TEST(Ed25519, ThePemKeyFileIsTheOpensslCommandsOwn) {
    TestPrefix dir;
    const std::string keyFile = dir.Root() + "/openssl.pem";
    const std::string messageFile = dir.Root() + "/message";
    const std::string signatureFile = dir.Root() + "/signature";
    const std::string message = "[Install]\r\nVersion=2.2.0\r\n";
    TestPrefix::WriteHostFile(messageFile, message);
    ASSERT_EQ(std::system(("openssl genpkey -algorithm ed25519 -out '" + keyFile + "' 2>/dev/null").c_str()),
              0);
    const std::optional<std::string> secret = Ed25519PrivateKeyFromPem(TestPrefix::ReadHostFile(keyFile));
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(Ed25519PrivateKeyFromPem(Ed25519PrivateKeyPem(*secret)), secret);

    const std::string ours = dir.Root() + "/ours.pem";
    TestPrefix::WriteHostFile(ours, Ed25519PrivateKeyPem(*secret));
    ASSERT_EQ(std::system(("openssl pkeyutl -sign -rawin -inkey '" + ours + "' -in '" + messageFile +
                           "' -out '" + signatureFile + "' 2>/dev/null")
                              .c_str()),
              0);
    const std::string signature = TestPrefix::ReadHostFile(signatureFile);
    EXPECT_EQ(signature, SignEd25519(*secret, message)) << "Ed25519 signatures are deterministic";
    EXPECT_TRUE(VerifyEd25519(Ed25519PublicKeyOf(*secret).value(), message, signature));

    EXPECT_FALSE(Ed25519PrivateKeyFromPem("").has_value());
    EXPECT_FALSE(Ed25519PrivateKeyFromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
    const std::string rsaFile = dir.Root() + "/rsa.pem";
    ASSERT_EQ(std::system(("openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:1024 -out '" + rsaFile +
                           "' 2>/dev/null")
                              .c_str()),
              0);
    EXPECT_FALSE(Ed25519PrivateKeyFromPem(TestPrefix::ReadHostFile(rsaFile)).has_value()) << "not Ed25519";
}

}  // namespace
