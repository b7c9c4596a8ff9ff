#pragma once
// A publisher key pair for the end-to-end tests of a build that carries its own
// key: vkinstaller_keyed is the installer linked with the public half, and
// vk_publisher signs with the private half. A test key, never a deployment's.

inline constexpr const char* kKeyedBuildPublicKey = "fYegUPQAdHmtiZmuzQpFMZvVjAnloHN6yoPZHLJpI3M=";
inline constexpr const char* kKeyedBuildPrivateKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIFGSXrNuHKrJV71siXx6fWuYz2VXlk7fucUYa/zNXJkD\n"
    "-----END PRIVATE KEY-----\n";
