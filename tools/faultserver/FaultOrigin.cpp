// vk_faultserver: serves one file on loopback addresses and, at random, answers a
// request the way a broken server or middlebox does: drops the connection,
// answers 500, stalls, lies about Content-Length, answers a range with the whole
// file (200) or sends more than the range asked. The fault soak downloads from
// it and checks that every download ends with the exact file or with an error.
// Raw sockets, not an HTTP library: the lies have to reach the wire unmended.
//
// Usage: vk_faultserver FILE PORT RATE SEED ADDRESS...
//   RATE is the share of requests (0..1) that get a fault. Prints "ready" once it
//   listens. SIGUSR1 turns the faults off (every answer right), SIGUSR2 on again,
//   each acknowledged with a line "faults off" or "faults on";
//   SIGTERM or SIGINT prints how many requests got each answer and exits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

enum Answer : int {
    kOk,
    kDropBeforeAnswer,  // closes without a byte
    kDropMidBody,       // right headers, half the body, then closes
    kStatus500,
    kStall,                    // pauses 1-4 s in the middle of the body, then finishes
    kHang,                     // headers, then nothing for longer than a client's idle limit
    kLengthTooLong,            // Content-Length above what follows; closes after the real bytes
    kLengthTooShort,           // Content-Length below the range, and only that many bytes
    kRangeAnswered200,         // the whole file with status 200
    kMoreThanAsked,            // 206 for the range asked, then bytes past its end (no length)
    kMoreThanAskedWithLength,  // the same, with a Content-Length that counts them
    kShiftedRange,             // 206 of the right length, but from another offset
    kAnswerCount
};

constexpr std::array<const char*, kAnswerCount> kAnswerNames = {"ok",
                                                                "drop-before-answer",
                                                                "drop-mid-body",
                                                                "status-500",
                                                                "stall",
                                                                "hang",
                                                                "length-too-long",
                                                                "length-too-short",
                                                                "range-answered-200",
                                                                "more-than-asked",
                                                                "more-than-asked-with-length",
                                                                "shifted-range"};

constexpr int kHangSeconds = 25;  // above the engine's 20 s without a byte
constexpr size_t kExtraBytes = 64 * 1024;

// Read-only after start-up.
std::string g_file;
double g_rate = 0;
std::atomic<bool> g_faultsOn{true};
// Guards the generator; requests arrive on many threads.
std::mutex g_randomMutex;
std::mt19937_64 g_random;
std::array<std::atomic<long>, kAnswerCount> g_counts{};

struct Request {
    std::string method;
    std::optional<std::pair<size_t, size_t>> range;  // closed, inside the file
};

// Reads the head of one request; nullopt when the peer went or sent nonsense.
std::optional<Request> ReadRequest(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || head.size() > 65536) {
            return std::nullopt;
        }
        head.append(buffer, static_cast<size_t>(n));
    }
    Request request;
    request.method = head.substr(0, head.find(' '));
    std::string lower = head;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    size_t at = lower.find("\r\nrange: bytes=");
    if (at != std::string::npos) {
        unsigned long long start = 0;
        unsigned long long end = 0;
        if (std::sscanf(lower.c_str() + at + 15, "%llu-%llu", &start, &end) == 2 && start <= end &&
            end < g_file.size()) {
            request.range = std::make_pair(static_cast<size_t>(start), static_cast<size_t>(end));
        }
    }
    return request;
}

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SendText(int fd, const std::string& text) {
    return SendAll(fd, text.data(), text.size());
}

Answer Draw() {
    std::lock_guard lock(g_randomMutex);
    if (!g_faultsOn || std::uniform_real_distribution<double>(0, 1)(g_random) >= g_rate) {
        return kOk;
    }
    // A hang costs the client 20 s, so it is drawn a quarter as often as the rest.
    std::discrete_distribution<int> kind({4, 4, 4, 4, 1, 4, 4, 4, 4, 4, 4});
    return static_cast<Answer>(kDropBeforeAnswer + kind(g_random));
}

int StallMs() {
    std::lock_guard lock(g_randomMutex);
    return std::uniform_int_distribution<int>(1000, 4000)(g_random);
}

std::string Head(int status, const char* reason, const std::string& extra) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nServer: vk_faultserver\r\nConnection: close\r\nAccept-Ranges: bytes\r\n" + extra + "\r\n";
}

std::string Length(size_t length) {
    return "Content-Length: " + std::to_string(length) + "\r\n";
}

std::string ContentRange(size_t start, size_t end) {
    return "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
           std::to_string(g_file.size()) + "\r\n";
}

// Bytes after the file's end are not the file's: a client must never keep them.
std::string ExtraAfter(size_t end) {
    std::string extra = g_file.substr(end + 1, kExtraBytes);
    extra.resize(kExtraBytes, '#');
    return extra;
}

void Serve(int fd, Answer answer, const Request& request) {
    bool ranged = request.range.has_value();
    size_t start = ranged ? request.range->first : 0;
    size_t end = ranged ? request.range->second : g_file.size() - 1;
    size_t length = end - start + 1;
    const char* body = g_file.data() + start;
    int status = ranged ? 206 : 200;
    const char* reason = ranged ? "Partial Content" : "OK";
    std::string rangeHeader = ranged ? ContentRange(start, end) : "";
    bool head = request.method == "HEAD";
    switch (answer) {
        case kOk:
            if (SendText(fd, Head(status, reason, rangeHeader + Length(length))) && !head) {
                SendAll(fd, body, length);
            }
            return;
        case kDropBeforeAnswer:
            return;
        case kDropMidBody:
            if (SendText(fd, Head(status, reason, rangeHeader + Length(length)))) {
                SendAll(fd, body, length / 2);
            }
            return;
        case kStatus500:
            SendText(fd, Head(500, "Internal Server Error", Length(6)) + "broken");
            return;
        case kStall:
            if (SendText(fd, Head(status, reason, rangeHeader + Length(length))) &&
                SendAll(fd, body, length / 2)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(StallMs()));
                SendAll(fd, body + length / 2, length - length / 2);
            }
            return;
        case kHang:
            if (SendText(fd, Head(status, reason, rangeHeader + Length(length)))) {
                std::this_thread::sleep_for(std::chrono::seconds(kHangSeconds));
            }
            return;
        case kLengthTooLong:
            if (SendText(fd, Head(status, reason, rangeHeader + Length(length + 1000)))) {
                SendAll(fd, body, length);
            }
            return;
        case kLengthTooShort:
            if (SendText(fd, Head(status, reason, rangeHeader + Length(length / 2)))) {
                SendAll(fd, body, length / 2);
            }
            return;
        case kRangeAnswered200:
            if (SendText(fd, Head(200, "OK", Length(g_file.size())))) {
                SendAll(fd, g_file.data(), g_file.size());
            }
            return;
        case kMoreThanAsked:
            if (SendText(fd, Head(status, reason, rangeHeader)) && SendAll(fd, body, length)) {
                SendText(fd, ExtraAfter(end));
            }
            return;
        case kMoreThanAskedWithLength:
            if (SendText(fd, Head(status, reason, rangeHeader + Length(length + kExtraBytes))) &&
                SendAll(fd, body, length)) {
                SendText(fd, ExtraAfter(end));
            }
            return;
        case kShiftedRange: {
            // One byte back, or forward at the file's start; the whole file cannot move.
            bool movable = ranged && (start > 0 || end + 1 < g_file.size());
            size_t from = !movable ? 0 : start > 0 ? start - 1 : start + 1;
            std::string extra = movable ? ContentRange(from, from + length - 1) : "";
            if (SendText(fd, Head(status, reason, extra + Length(length))) && !head) {
                SendAll(fd, g_file.data() + from, length);
            }
            return;
        }
        case kAnswerCount:
            return;
    }
}

void Connection(int fd) {
    if (std::optional<Request> request = ReadRequest(fd)) {
        Answer answer = Draw();
        ++g_counts[answer];
        Serve(fd, answer, *request);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

int Listen(const char* address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    // Loopback only: anything else is refused before a socket is bound.
    if (::inet_pton(AF_INET, address, &where.sin_addr) != 1 || (ntohl(where.sin_addr.s_addr) >> 24) != 127 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 128) != 0) {
        std::fprintf(stderr, "vk_faultserver: cannot listen on %s:%u (loopback only)\n", address, port);
        std::exit(1);
    }
    return fd;
}

void Accept(int listener) {
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd >= 0) {
            std::thread(Connection, fd).detach();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: vk_faultserver FILE PORT RATE SEED ADDRESS...\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    g_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    g_rate = std::atof(argv[3]);
    g_random.seed(std::strtoull(argv[4], nullptr, 10));
    if (g_file.empty()) {
        std::fprintf(stderr, "vk_faultserver: %s is empty or unreadable\n", argv[1]);
        return 1;
    }
    // Signals are taken by sigwait below, not by whichever thread they hit.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGUSR1);
    sigaddset(&stop, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    for (int i = 5; i < argc; ++i) {
        std::thread(Accept, Listen(argv[i], port)).detach();
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    while (sigwait(&stop, &signal) == 0 && (signal == SIGUSR1 || signal == SIGUSR2)) {
        g_faultsOn = signal == SIGUSR2;
        std::printf("faults %s\n", g_faultsOn ? "on" : "off");  // the caller waits for this line
        std::fflush(stdout);
    }
    for (int i = 0; i < kAnswerCount; ++i) {
        std::printf("%s %ld\n", kAnswerNames[static_cast<size_t>(i)],
                    g_counts[static_cast<size_t>(i)].load());
    }
    std::fflush(stdout);
    std::_Exit(0);
}
