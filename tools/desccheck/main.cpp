// desccheck: checks an install description against its Ed25519 signature and a
// publisher key, as the installer will, so a publisher can try what it is about
// to serve. Exit status 0 for a valid signature, 1 for any other, 2 for a usage error.

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "Updater/DescriptionSignature.h"
#include "commonlib/util/Ed25519.h"
#include "commonlib/util/Encoding.h"

namespace {

constexpr const char* kUsage =
    "Usage: desccheck [--key BASE64 | --settings INI] DESCRIPTION [SIGNATURE]\n"
    "Checks that SIGNATURE (default DESCRIPTION.sig: the base64 text that the answer's\n"
    "X-Signature-Ed25519 header carries) is the Ed25519 signature of exactly the bytes\n"
    "of DESCRIPTION under the publisher's public key: --key, else the PublisherKey of\n"
    "the settings file INI, else the key this build carries. Exit status 0 when it is,\n"
    "1 when it is not, 2 for a usage error.\n";

// Opens in binary mode because the signature covers the exact bytes, which a newline conversion
// would change. An empty file gives an empty string, so callers can tell it from one that did not
// open, which gives nullopt.
std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Arguments {
    std::string key;
    std::string settings;
    std::vector<std::string> files;
};

// Gives nullopt, which main turns into the usage text and status 2, when there is no file, a third
// file, or a word with a leading dash that is not an option followed by its value.
std::optional<Arguments> Parse(const std::vector<std::string>& args) {
    Arguments parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        // An option in last place fails the i + 1 test and drops to the dash branch, so a trailing
        // --key is a usage error. The value is taken whatever it looks like, and a repeated option
        // keeps its last value.
        if ((args[i] == "--key" || args[i] == "--settings") && i + 1 < args.size()) {
            std::string& target = args[i] == "--key" ? parsed.key : parsed.settings;
            target = args[++i];
        } else if (args[i].starts_with("-") || parsed.files.size() == 2) {
            return std::nullopt;
        } else {
            parsed.files.push_back(args[i]);
        }
    }
    if (parsed.files.empty()) {
        return std::nullopt;
    }
    return parsed;
}

// Takes the first key that is not empty: --key, then the settings file, then the build's own. With
// --key given the settings file is not read. An empty result is left for main to report.
std::string KeyText(const Arguments& args) {
    if (!args.key.empty()) {
        return args.key;
    }
    // A file the operator names on purpose: its key counts even in a build with one.
    const std::string fromFile =
        args.settings.empty() ? "" : ReadHostSettingsFile(args.settings, false, "").publisherKey;
    return fromFile.empty() ? BuiltInPublisherKey() : fromFile;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.size() == 1 && (words[0] == "-h" || words[0] == "--help")) {
        std::cout << kUsage;
        return 0;
    }
    const std::optional<Arguments> args = Parse(words);
    if (!args) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string keyText = KeyText(*args);
    const std::optional<std::string> key = Base64Decode(keyText, kEd25519PublicKeySize);
    if (!key) {
        std::cerr << "desccheck: "
                  << (keyText.empty() ? "no publisher key (give --key or --settings)"
                                      : "the key is not the base64 text of 32 bytes")
                  << "\n";
        return 2;
    }
    const std::string& descriptionFile = args->files[0];
    const std::string signatureFile = args->files.size() > 1 ? args->files[1] : descriptionFile + ".sig";
    const std::optional<std::string> description = ReadFile(descriptionFile);
    if (!description) {
        std::cerr << "desccheck: cannot read " << descriptionFile << "\n";
        return 2;
    }
    // ReadSignatureState takes the signature as an answer's header, so one is built here. A
    // signature file that cannot be read is no usage error: the header stays out and the state
    // decides.
    ProtoValue headers(ProtoValue::Object);
    if (const std::optional<std::string> signature = ReadFile(signatureFile)) {
        // Trim lets the signature file end in a newline.
        headers[FromUtf8(kDescriptionSignatureHeader)] = ProtoValue(Trim(FromUtf8(*signature)));
    }
    const SignatureState state = ReadSignatureState(*key, *description, headers);
    std::cout << descriptionFile << ": signature " << ToUtf8(SignatureStateName(state)) << "\n";
    return state == SignatureState::Valid ? 0 : 1;
}
