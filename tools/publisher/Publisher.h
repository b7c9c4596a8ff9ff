#pragma once
// vk_publisher: a stand-in, on loopback only, for every service the installer
// talks to: the configuration server's install descriptions, the package
// server, the protocol list, the account pages, the statistics and
// download-log collectors and a DNS server. This header holds what needs no
// running server: the options, the package's facts, the description text and
// the installer settings file that points every address at a publisher.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The paths the installer asks for the install description, one per build kind.
inline constexpr const char* kDescriptionPaths[] = {"/xqradodezudad.txt", "/test/xqinstall_public.txt",
                                                    "/test/xqinstall_public_test.txt",
                                                    "/win/install_intl.txt"};
inline constexpr const char* kDomesticDescriptionPath = "/xqradodezudad.txt";
inline constexpr const char* kInternationalDescriptionPath = "/win/install_intl.txt";
inline constexpr const char* kPackagePath = "/download/xqinstaller.exe";
inline constexpr const char* kProtocolListPath = "/vk/protocol/list";
inline constexpr const char* kDownloadLogPath = "/api/vk/data/rece_download_data";
// The two statistics collectors: the installer's events and the download statistics.
inline constexpr const char* kInstallerStatisticsPath = "/collect/installer";
inline constexpr const char* kDownloadStatisticsPath = "/collect/download";
// Names the DNS server answers: the network-test host (with the region marker)
// and the package host (with the publisher's address).
inline constexpr const char* kNetTestHost = "nettest.pinebrook.example";
inline constexpr const char* kPackageHost = "download.pinebrook.example";

struct PublisherOptions {
    std::string stateDir;
    std::string package;
    std::string version;
    std::string address = "127.0.0.1";
    int port = 0;
    bool wrongMd5 = false;
    int downFor = 0;             // seconds
    uint64_t slow = 0;           // bytes per second, 0 unlimited
    bool ranges200 = false;      // answer ranges with the whole file
    uint64_t announceSize = 0;   // announced in place of the package's size, when not 0
    bool byteOrderMark = false;  // the description starts with a UTF-8 byte-order mark
    bool tamper = false;         // change the description after signing it
    bool international = false;
    // The clause names of the protocol list, as this build's publisher words them:
    // the request carries no language, so each language's build has its own.
    std::vector<std::string> clauseNames = {"Service Agreement", "Privacy Policy"};
    std::string settingsOut;
    // --describe: write the description of `package` for `url` to `out` and its
    // signature to `out`.sig, signed with `keyFile`, and exit.
    bool describe = false;
    std::string url;
    std::string out;
    // The private key file to sign with (default when serving: the state folder's own).
    std::string keyFile;
    // --keygen: make a key pair, the private key into this file, and exit.
    std::string keygen;
    // --summary: print what a state folder's collectors received and exit.
    std::string summaryOf;
};

extern const char* const kPublisherUsage;

// The options of a command line (without the program name); nullopt and a
// message in `error` when one is unknown, lacks its value or is out of range.
// `help` is set for -h/--help.
std::optional<PublisherOptions> ParsePublisherOptions(const std::vector<std::string>& args, bool& help,
                                                      std::string& error);

struct PackageFacts {
    uint64_t size = 0;
    std::string md5;  // 32 lower-case hex digits
};
// Size and MD5 of a regular, non-empty file; nullopt otherwise.
std::optional<PackageFacts> ReadPackageFacts(const std::string& path);
// A digest that is surely not `md5`: every hex digit replaced by its complement.
std::string WrongMd5(const std::string& md5);

struct DescriptionFields {
    std::string url;
    PackageFacts package;
    std::string version;
    std::string bigDataUrl;  // empty: left out, the installer's default applies
};
// The [Install] text the installer reads. An empty string when the installer
// would refuse it (a URL that is not http(s), a version that is not a triple).
std::string DescriptionText(const DescriptionFields& fields);

struct SettingsTargets {
    std::string baseUrl;  // "http://address:port"
    std::string address;  // the publisher's loopback address
    int dnsPort = 0;
    std::string marker;  // the network-test host's answer, the region's marker
    bool international = false;
    std::string publicKey;  // base64; empty leaves PublisherKey out
};
// A "vkradodezudad.ini" whose every address key names this publisher or its
// address, with the collectors' keys.
std::string SettingsText(const SettingsTargets& targets);
// A loopback address other than `address` for the region marker.
std::string MarkerAddressFor(const std::string& address);
// True for a dotted IPv4 address in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& address);
