#pragma once
// The publisher's Ed25519 signing key: a PEM file (as `openssl genpkey
// -algorithm ed25519` writes it) made with mode 0600 and never over an
// existing file, read back only from a regular file reached without a link;
// and the signature of a description as its answer's header carries it.

#include <optional>
#include <string>

// The key file in a state folder, made at the publisher's first start there.
inline constexpr const char* kPublisherKeyFileName = "publisher.key";

// Makes a new key pair and writes the private key to `path`, created
// exclusively with mode 0600; the raw private key, or nullopt and `error`.
std::optional<std::string> CreatePublisherKey(const std::string& path, std::string& error);
// The raw private key of a key file; nullopt and `error` when it cannot be read or holds none.
std::optional<std::string> LoadPublisherKey(const std::string& path, std::string& error);
// The key at `path`, made first when no file is there.
std::optional<std::string> LoadOrCreatePublisherKey(const std::string& path, std::string& error);

// The base64 public key of a raw private key, as VK_PUBLISHER_KEY and PublisherKey take it.
std::string PublicKeyText(const std::string& privateKey);
// The base64 signature of exactly `description`.
std::string DescriptionSignatureText(const std::string& privateKey, const std::string& description);
