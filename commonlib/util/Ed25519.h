#pragma once
// Ed25519 signatures over exact bytes, through the system's cryptography library
// (OpenSSL on Linux, libgcrypt on Windows): key pairs, signing, checking, the PEM
// file a private key is kept in, and the base64 texts public keys and signatures
// travel as (32 and 64 raw bytes). Any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519PrivateKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

// Raw key bytes. The private half never reaches a log line.
struct Ed25519KeyPair {
    std::string privateKey;
    std::string publicKey;
};

std::optional<Ed25519KeyPair> GenerateEd25519KeyPair();
// The public half of a raw private key; nullopt for a key of the wrong size.
std::optional<std::string> Ed25519PublicKeyOf(const std::string& privateKey);
// The 64-byte signature; nullopt for a private key of the wrong size.
std::optional<std::string> SignEd25519(const std::string& privateKey, std::string_view message);
// True only for a 64-byte signature of exactly `message` by a 32-byte public key.
bool VerifyEd25519(const std::string& publicKey, std::string_view message, std::string_view signature);

// The private key as a PKCS #8 PEM text, as `openssl genpkey -algorithm ed25519` writes it.
std::string Ed25519PrivateKeyPem(const std::string& privateKey);
// The raw private key of such a text; nullopt when it holds no Ed25519 private key.
std::optional<std::string> Ed25519PrivateKeyFromPem(std::string_view pem);

// Standard base64 with padding.
std::string Base64Encode(std::string_view bytes);
// Strict: only the canonical text of exactly `size` bytes decodes (no white
// space, no other length, no other padding); nullopt for anything else.
std::optional<std::string> Base64Decode(std::string_view text, size_t size);
