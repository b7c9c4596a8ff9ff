/*
 * Turns a command line into PublisherOptions and builds the two texts handed to the installer: the
 * install description and the settings file. ParsePublisherOptions walks the arguments with one
 * index, which TakeOption and its helpers move past the values they use, and leaves the checks
 * that concern the finished set of options until the walk is over. ReadPackageFacts supplies the
 * size and digest that DescriptionText writes out, and WrongMd5 makes a digest that cannot match.
 * The functions keep no state between calls; failures come back as nullopt, false or an empty
 * string.
 */
#include "tools/publisher/Publisher.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "Updater/InstallDescription.h"
#include "Updater/Version.h"
#include "commonlib/logger/DefaultKeys.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/MD5.h"

// The names listed here are matched by hand in TakeOption, and -h and --help in
// ParsePublisherOptions, so a new option has to be added in both places. The address and
// clause-name defaults quoted here repeat the initial values in PublisherOptions and must change
// along with them.
const char* const kPublisherUsage =
    "Usage: vk_publisher [options]\n"
    "       vk_publisher --describe PACKAGE --version X.Y.Z --url URL --key KEYFILE --out FILE\n"
    "       vk_publisher --keygen KEYFILE\n"
    "       vk_publisher --summary STATE\n"
    "Serves, on one loopback address only, everything the installer talks to: the\n"
    "install description at /xqradodezudad.txt, /test/xqinstall_public.txt,\n"
    "/test/xqinstall_public_test.txt and /win/install_intl.txt (the package's real\n"
    "size, MD5 and version; its Ed25519 signature, base64, in the answer's\n"
    "X-Signature-Ed25519 header), the package at /download/xqinstaller.exe (nginx, ranges),\n"
    "the protocol list at /vk/protocol/list, the account pages under /html/, the\n"
    "statistics collectors at /collect/installer and /collect/download (records\n"
    "deciphered with the statistics key), the download-log collector at\n"
    "/api/vk/data/rece_download_data (signature checked), and a DNS server (dnsmasq)\n"
    "for nettest.pinebrook.example (the region marker) and download.pinebrook.example.\n"
    "\n"
    "  --state DIR          its configuration, logs and received records (made if missing;\n"
    "                       default: a new folder under TMPDIR, named on standard error)\n"
    "  --package FILE       the package served (default: the sample package of the build)\n"
    "  --version X.Y.Z      the version announced (default: the sample package's)\n"
    "  --address A          loopback address to listen on (default 127.0.0.1)\n"
    "  --port N             service port (default: a free one)\n"
    "  --wrong-md5          announce an MD5 that is not the package's\n"
    "  --down-for SECONDS   refuse connections for this long after start, then serve\n"
    "  --slow BYTES_PER_SEC send the package at most this fast (per connection)\n"
    "  --ranges-200         answer range requests with the whole file (status 200)\n"
    "  --announce-size N    announce N bytes as the package's size\n"
    "  --bom                start the description with a UTF-8 byte-order mark\n"
    "  --tamper             change the description (its MD5) after signing it\n"
    "  --key KEYFILE        sign with this private key (default: STATE/publisher.key,\n"
    "                       made at the first start with that state folder)\n"
    "  --international      --settings-out writes the international build's description URL\n"
    "  --clause-names A,B   the protocol list's clause names, UTF-8, comma-separated (default\n"
    "                       \"Service Agreement,Privacy Policy\"); a build of another language\n"
    "                       gets the names its publisher serves it\n"
    "  --settings-out FILE  write an installer settings file (vkradodezudad.ini) that points\n"
    "                       every address key at this publisher or its address, with its\n"
    "                       public key (PublisherKey)\n"
    "  --describe PACKAGE   write the install description of PACKAGE (with --version, --url,\n"
    "                       --key and --out) to FILE and its signature to FILE.sig, print\n"
    "                       the signature's header line and exit, serving nothing\n"
    "  --keygen KEYFILE     make an Ed25519 key pair: the private key into KEYFILE (mode\n"
    "                       0600, never over an existing file), the public key printed\n"
    "                       for VK_PUBLISHER_KEY\n"
    "  --summary STATE      print, readable, the records the collectors of STATE received\n"
    "  -h, --help           show this text\n"
    "\n"
    "Once everything listens it prints \"ready <base-url>\" on standard output (with\n"
    "--down-for at once, while the port still refuses) and serves until SIGTERM or\n"
    "SIGINT. In STATE: statistics.jsonl and downloadlog.jsonl (one received record a\n"
    "line), access.log (every request: status, bytes sent and the Range asked for).\n";

namespace {

// On entry `i` is the option's own index; on success it is left on the value, so the parsing
// loop's next increment lands on the following option. With {"--port", "80"} and i = 0, the target
// becomes "80" and i becomes 1. When the option is the last argument, `i` and `target` stay as
// they were.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string& target, std::string& error) {
    if (i + 1 >= args.size()) {
        error = args[i] + " needs a value";
        return false;
    }
    target = args[++i];
    return true;
}

// A decimal number from `low` to `high`; nullopt otherwise.
std::optional<uint64_t> Number(const std::string& text, uint64_t low, uint64_t high) {
    // std::stoull would throw on text without digits or on overflow, and it takes leading spaces
    // and a sign, even turning "-1" into a huge value. Allowing digits only, and at most 15 of
    // them, rules all of that out before the conversion, since 999999999999999 is far below the
    // 64-bit limit.
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const uint64_t value = std::stoull(text);
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Writes `target` only when the number is in range; both limits are themselves allowed.
bool TakeNumber(const std::vector<std::string>& args, size_t& i, uint64_t low, uint64_t high,
                uint64_t& target, std::string& error) {
    std::string text;
    if (!TakeValue(args, i, text, error)) {
        return false;
    }
    const std::optional<uint64_t> value = Number(text, low, high);
    if (!value) {
        // TakeValue has already moved `i` to the value, so the option's name is one place back.
        error = args[i - 1] + " needs a number from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    target = *value;
    return true;
}

// Handles the option at args[i] in three groups: those that store a text as it stands, those that
// need a number or special treatment, and plain flags. False means `error` is set and parsing must
// end, because the options may be partly filled by then. An option given twice takes its last
// value.
bool TakeOption(const std::vector<std::string>& args, size_t& i, PublisherOptions& o, std::string& error) {
    const std::string& a = args[i];
    // Each name is paired with the field it fills, so another option that only stores text needs
    // just a row here.
    const std::pair<const char*, std::string*> texts[] = {{"--state", &o.stateDir},
                                                          {"--package", &o.package},
                                                          {"--version", &o.version},
                                                          {"--address", &o.address},
                                                          {"--settings-out", &o.settingsOut},
                                                          {"--url", &o.url},
                                                          {"--out", &o.out},
                                                          {"--key", &o.keyFile},
                                                          {"--keygen", &o.keygen},
                                                          {"--summary", &o.summaryOf}};
    for (const auto& [name, target] : texts) {
        if (a == name) {
            return TakeValue(args, i, *target, error);
        }
    }
    // Stays 0 when TakeNumber fails. The port and delay below are assigned even then, which does
    // no harm because the false result makes ParsePublisherOptions drop the whole set.
    uint64_t number = 0;
    if (a == "--port") {
        const bool ok = TakeNumber(args, i, 0, 65535, number, error);
        o.port = static_cast<int>(number);
        return ok;
    }
    if (a == "--down-for") {
        const bool ok = TakeNumber(args, i, 0, 3600, number, error);
        o.downFor = static_cast<int>(number);
        return ok;
    }
    if (a == "--slow") {
        return TakeNumber(args, i, 1, 1ull << 40, o.slow, error);
    }
    if (a == "--announce-size") {
        return TakeNumber(args, i, 1, 1ull << 50, o.announceSize, error);
    }
    if (a == "--clause-names") {
        std::string list;
        if (!TakeValue(args, i, list, error)) {
            return false;
        }
        // The names given replace the default pair instead of being added to it.
        o.clauseNames.clear();
        size_t start = 0;
        // The condition is <= so that an empty piece after a last comma is still seen. "A,B" (size
        // 3) gives "A" with start moving to 2, then "B" with start moving to 4, which ends the
        // loop. "A," (size 2) gives "A" and then, at start 2, an empty name, which is refused
        // below. An empty list yields one empty name and is refused too.
        while (start <= list.size()) {
            // find returns npos when no comma is left; the minimum turns that into the end of the
            // list, so the last name is cut correctly and `end + 1` cannot wrap round to 0.
            const size_t end = std::min(list.find(',', start), list.size());
            o.clauseNames.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        const bool empty = std::any_of(o.clauseNames.begin(), o.clauseNames.end(),
                                       [](const std::string& name) { return name.empty(); });
        if (empty) {
            error = "--clause-names needs names separated by commas, none empty";
        }
        return !empty;
    }
    // Shares the `package` field with --package, so whichever of the two comes later on the
    // command line decides the file.
    if (a == "--describe") {
        o.describe = true;
        return TakeValue(args, i, o.package, error);
    }
    // Anything not matched so far ends up here, stray arguments without dashes included, and is
    // reported as unknown when it names no flag either.
    bool* flag = a == "--wrong-md5"       ? &o.wrongMd5
                 : a == "--ranges-200"    ? &o.ranges200
                 : a == "--international" ? &o.international
                 : a == "--bom"           ? &o.byteOrderMark
                 : a == "--tamper"        ? &o.tamper
                                          : nullptr;
    if (flag == nullptr) {
        error = "unknown option " + a;
        return false;
    }
    *flag = true;
    return true;
}

}  // namespace

// Arguments are read from left to right and the first bad one ends the parsing, so a help option
// is noticed only if everything before it was valid.
std::optional<PublisherOptions> ParsePublisherOptions(const std::vector<std::string>& args, bool& help,
                                                      std::string& error) {
    PublisherOptions options;
    help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            // Returns before the checks below, so the options that come with `help` set are
            // incomplete and should not be acted on.
            help = true;
            return options;
        }
        if (!TakeOption(args, i, options, error)) {
            return std::nullopt;
        }
    }
    // Checked once after the loop, so it sees the address that finally applies, whether given or
    // default. This is what keeps the publisher off addresses other machines could reach.
    if (!IsLoopbackAddress(options.address)) {
        error = "--address must be an IPv4 loopback address (127.0.0.0/8)";
        return std::nullopt;
    }
    // These options may come in any order, so whether one is absent is known only now. The package
    // needs no test, as --describe cannot be parsed without its value.
    if (options.describe &&
        (options.version.empty() || options.url.empty() || options.keyFile.empty() || options.out.empty())) {
        error = "--describe needs --version, --url, --key and --out";
        return std::nullopt;
    }
    return options;
}

std::optional<PackageFacts> ReadPackageFacts(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    PackageFacts facts;
    facts.size = std::filesystem::file_size(path, ec);
    MD5 digest(file);  // reads to the end and closes the stream
    facts.md5 = digest.hex_digest();
    // On failure file_size sets `ec` and returns the largest possible value, not 0, so the size
    // test alone would let the error through. The length test refuses a digest that is not a full
    // MD5.
    if (ec || facts.size == 0 || facts.md5.size() != 32) {
        return std::nullopt;
    }
    return facts;
}

// Expects lower-case hex digits, because the table index is worked out from the distance to '0' or
// 'a'. A digit of value v becomes 15 - v: '0' turns into 'f' and 'a' (10) into '5'. As 15 is odd,
// no digit is its own complement, so the result differs in every position yet still looks like an
// MD5.
std::string WrongMd5(const std::string& md5) {
    static const char kHex[] = "0123456789abcdef";
    std::string wrong = md5;
    for (char& c : wrong) {
        const int value = c <= '9' ? c - '0' : c - 'a' + 10;
        c = kHex[15 - value];
    }
    return wrong;
}

// Puts the URL, size and MD5 through CheckInstallDescription and the version through
// CVersion::Parse before writing anything. Callers must test for an empty result, the only sign of
// a refusal.
std::string DescriptionText(const DescriptionFields& fields) {
    InstallDescription check;
    check.url = FromUtf8(fields.url);
    check.sizeText = FromUtf8(std::to_string(fields.package.size));
    check.md5 = FromUtf8(fields.package.md5);
    if (CheckInstallDescription(check) != 0 || !CVersion::Parse(FromUtf8(fields.version)).valid) {
        return {};
    }
    std::string text = "[Install]\r\nUrl=" + fields.url + "\r\nSize=" + std::to_string(fields.package.size) +
                       "\r\nMd5=" + fields.package.md5 + "\r\nVersion=" + fields.version + "\r\n";
    if (!fields.bigDataUrl.empty()) {
        text += "BigDataUrl=" + fields.bigDataUrl + "\r\n";
    }
    return text;
}

// Server keys get the base URL, mostly with a path added, while the DNS and spare-address keys get
// the bare address, with the DNS port in a key of its own. Of the description paths only the
// domestic or the international one is ever written.
std::string SettingsText(const SettingsTargets& t) {
    const std::string& a = t.address;
    const std::string descriptionPath =
        t.international ? kInternationalDescriptionPath : kDomesticDescriptionPath;
    const std::pair<const char*, std::string> lines[] = {
        {"BigServerUrl", t.baseUrl + kInstallerStatisticsPath},
        {"UpdateURL", t.baseUrl + descriptionPath},
        {"DownloadLogUrl", t.baseUrl + kDownloadLogPath},
        {"ProtocolListUrl", t.baseUrl + kProtocolListPath},
        {"AccountUrl", t.baseUrl},
        {"DnsServers", a},
        {"DnsPort", std::to_string(t.dnsPort)},
        {"NetTestHost", kNetTestHost},
        {"NetTestDnsServers", a},
        {"DownloadSpares", a},
        {"ConfigSpares", a},
        {"SpareRegion1", t.marker + "=" + a},
        {"SpareRegion2", ""},
        {"SpareRegion3", ""},
        {"SpareRegion4", ""},
        {"SpareRegion5", ""},
        {"StatisticsKey", kDefaultStatisticsKey},
        {"DownloadLogKey", kDefaultDownloadLogKey},
        {"PublisherKey", t.publicKey},
    };
    std::string text = "[Debug]\r\n";
    for (const auto& [key, value] : lines) {
        // Only PublisherKey is dropped when empty; the unused SpareRegion keys are written with
        // nothing after the equals sign. The string_view makes this compare characters, where two
        // plain `const char*` would compare pointers.
        if (!value.empty() || std::string_view(key) != "PublisherKey") {
            text += std::string(key) + "=" + value + "\r\n";
        }
    }
    return text;
}

std::string MarkerAddressFor(const std::string& address) {
    return address == "127.0.0.254" ? "127.0.0.253" : "127.0.0.254";
}

bool IsLoopbackAddress(const std::string& address) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}
