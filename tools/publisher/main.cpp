// vk_publisher: the publisher's services on loopback (see Publisher.h and --help).

#include <signal.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "Updater/DescriptionSignature.h"
#include "commonlib/logger/DefaultKeys.h"
#include "tools/publisher/Peers.h"
#include "tools/publisher/Publisher.h"
#include "tools/publisher/PublisherKey.h"
#include "tools/publisher/RecordStore.h"
#include "tools/publisher/Service.h"

namespace fs = std::filesystem;

namespace {

// Returns 1 so that a caller can report and leave in one statement; a usage error in main ends
// with 2 instead.
int Fail(const std::string& message) {
    std::cerr << "vk_publisher: " << message << "\n";
    return 1;
}

// Written beside and renamed into place, so a reader never sees half a file.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
    // The temporary file lies in the target's own folder, so the rename stays within one file
    // system and replaces an older file in one step.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // A failed open or write also shows here, since flushing pushes out what is still
        // buffered. The target is then left as it was. The enclosing block closes the stream
        // before the rename.
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

// Gives the wanted folder as an absolute path, created with its parents if need be, or a new
// temporary folder when none is named. An empty result means failure.
std::string MakeStateDir(const std::string& wanted) {
    std::error_code ec;
    if (!wanted.empty()) {
        fs::create_directories(wanted, ec);
        // The check is on the folder itself because create_directories also returns false for one
        // that already exists.
        return fs::is_directory(wanted, ec) ? fs::absolute(wanted).string() : std::string();
    }
    std::string pattern = (fs::temp_directory_path(ec) / "vk_publisher.XXXXXX").string();
    // mkdtemp fills in the X characters inside the buffer it is given and returns a pointer to it,
    // so the result is copied before pattern goes away.
    const char* made = ::mkdtemp(pattern.data());
    if (made != nullptr) {
        std::cerr << "vk_publisher: state in " << made << "\n";
    }
    return made != nullptr ? std::string(made) : std::string();
}

// Waits for SIGTERM or SIGINT (blocked in every thread), at most `seconds` when above 0.
// True when one came.
bool WaitForStopSignal(const sigset_t& signals, int seconds) {
    if (seconds <= 0) {
        int which = 0;
        return sigwait(&signals, &which) == 0;
    }
    const std::timespec limit{seconds, 0};
    // A timeout returns -1 and so counts as no signal; a signal returns its number, which is above
    // 0.
    return sigtimedwait(&signals, nullptr, &limit) > 0;
}

int Keygen(const std::string& path) {
    std::string error;
    const std::optional<std::string> key = CreatePublisherKey(path, error);
    if (!key) {
        return Fail(error);
    }
    std::cout << PublicKeyText(*key) << "\n";
    return 0;
}

// Writes a description and its detached signature without starting any server. The signature
// covers exactly the bytes of the text file, and the line end in the .sig file is not part of it.
int Describe(const PublisherOptions& options, const PackageFacts& facts) {
    const std::string text = DescriptionText({options.url, facts, options.version, ""});
    if (text.empty()) {
        return Fail("--url must be an http or https address and --version X.Y.Z three numbers up to 65534");
    }
    std::string error;
    const std::optional<std::string> key = LoadPublisherKey(options.keyFile, error);
    if (!key) {
        return Fail(error);
    }
    const std::string signature = DescriptionSignatureText(*key, text);
    if (!WriteFileAtomically(options.out, text) ||
        !WriteFileAtomically(options.out + ".sig", signature + "\n")) {
        return Fail("cannot write " + options.out + " and " + options.out + ".sig");
    }
    std::cout << kDescriptionSignatureHeader << ": " << signature << "\n";
    return 0;
}

// The state folder's own key unless --key names one.
std::optional<std::string> SigningKey(const PublisherOptions& options, const std::string& state,
                                      std::string& error) {
    if (!options.keyFile.empty()) {
        return LoadPublisherKey(options.keyFile, error);
    }
    return LoadOrCreatePublisherKey((fs::path(state) / kPublisherKeyFileName).string(), error);
}

// Each step supplies what later ones need: the held port gives the base URL, the URL goes into the
// description, the key signs that, and the internal service's port goes into the nginx
// configuration. A step that fails returns at once, and the locals are then destroyed in reverse
// order.
int Serve(const PublisherOptions& options, const PackageFacts& facts) {
    const std::string state = MakeStateDir(options.stateDir);
    if (state.empty()) {
        return Fail("cannot make the state folder " + options.stateDir);
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Threads inherit this mask, so a stop signal stays pending until WaitForStopSignal takes it
    // instead of ending the process in some thread.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

    // The public port is claimed long before nginx uses it, because its number is already needed
    // for the description and the settings.
    CPortHold hold(options.address, options.port);
    if (!hold.Held()) {
        return Fail("cannot bind " + options.address + ":" + std::to_string(options.port));
    }
    const std::string baseUrl = "http://" + options.address + ":" + std::to_string(hold.Port());
    const std::string marker = MarkerAddressFor(options.address);
    const int dnsPort = FreeDnsPort(options.address);
    CChildProcess dnsmasq;
    std::string error;
    if (dnsPort == 0 || !StartDnsmasq(state, options.address, dnsPort, marker, dnsmasq, error)) {
        return Fail(dnsPort == 0 ? "no free port for the DNS server" : error);
    }

    const std::optional<std::string> key = SigningKey(options, state, error);
    if (!key) {
        return Fail(error);
    }
    // Changes go to a copy, so the facts read from the package stay as they are.
    PackageFacts announced = facts;
    if (options.wrongMd5) {
        announced.md5 = WrongMd5(facts.md5);
    }
    if (options.announceSize != 0) {
        announced.size = options.announceSize;
    }
    const DescriptionFields fields{baseUrl + kPackagePath, announced, options.version,
                                   baseUrl + kDownloadStatisticsPath};
    // The mark is part of the bytes served, so it is signed with them.
    const auto served = [&options](std::string text) {
        return options.byteOrderMark ? "\xEF\xBB\xBF" + text : text;
    };
    std::string description = DescriptionText(fields);
    if (description.empty()) {
        return Fail("--version needs three numbers up to 65534");
    }
    description = served(description);
    // Signed before the tamper step: with that option the served bytes differ from the signed ones
    // while the signature stays the same.
    const std::string signature = DescriptionSignatureText(*key, description);
    if (options.tamper) {
        DescriptionFields changed = fields;
        changed.package.md5 = WrongMd5(announced.md5);
        description = served(DescriptionText(changed));
    }
    CRecordStore records(state, kDefaultStatisticsKey, kDefaultDownloadLogKey);
    // Declared after the store and so destroyed before it: the listening thread is joined while
    // the store still exists.
    CPublisherService service({description, signature, baseUrl, options.clauseNames}, records);
    const int internalPort = service.Start(options.address);
    if (internalPort == 0) {
        return Fail("the HTTP service cannot listen on " + options.address);
    }
    // Written before "ready" is printed, so whoever waits for that line finds the settings file
    // complete.
    if (!options.settingsOut.empty() &&
        !WriteFileAtomically(options.settingsOut,
                             SettingsText({baseUrl, options.address, dnsPort, marker, options.international,
                                           PublicKeyText(*key)}))) {
        return Fail("cannot write " + options.settingsOut);
    }

    // With 5 seconds, "ready" appears at once, nginx is started only after the 5 seconds, and a
    // stop signal in between ends the run with status 0.
    if (options.downFor > 0) {
        std::cout << "ready " << baseUrl << std::endl;  // the port refuses until the time is up
        if (WaitForStopSignal(signals, options.downFor)) {
            return 0;
        }
    }
    // nginx has to bind this same port, so the hold must be given up first.
    hold.Release();
    const FrontConfig front{
        state,        options.address,  hold.Port(), internalPort, fs::absolute(options.package),
        options.slow, options.ranges200};
    CChildProcess nginx;
    if (!StartNginx(front, nginx, error)) {
        return Fail(error);
    }
    // Not repeated after a down period, which has already printed the line. std::endl flushes, so
    // a reader on a pipe sees it at once.
    if (options.downFor == 0) {
        std::cout << "ready " << baseUrl << std::endl;
    }
    WaitForStopSignal(signals, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    bool help = false;
    std::string error;
    std::optional<PublisherOptions> options = ParsePublisherOptions(args, help, error);
    if (help) {
        std::cout << kPublisherUsage;
        return 0;
    }
    if (!options) {
        std::cerr << "vk_publisher: " << error << "\n" << kPublisherUsage;
        return 2;
    }
    // The summary and key modes come before the package is read, so they work without one.
    if (!options->summaryOf.empty()) {
        return PrintRecordSummary(options->summaryOf, std::cout, std::cerr);
    }
    if (!options->keygen.empty()) {
        return Keygen(options->keygen);
    }
    if (options->package.empty()) {
        options->package = VK_SAMPLE_PACKAGE;
    }
    if (options->version.empty()) {
        options->version = VK_SAMPLE_VERSION;
    }
    const std::optional<PackageFacts> facts = ReadPackageFacts(options->package);
    if (!facts) {
        return Fail(options->package + " is not a readable, non-empty file");
    }
    return options->describe ? Describe(*options, *facts) : Serve(*options, *facts);
}
