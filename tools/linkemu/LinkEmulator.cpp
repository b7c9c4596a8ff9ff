// vk_linkemu: a relay on loopback that behaves like a slow, distant link, for the
// download benchmarks (the kernel here has no traffic shaper). Every connection
// made to the listening address is relayed to the target; each direction of the
// link has one rate shared by all connections, a delay, and a bounded queue in
// front of it: once the bytes waiting for the link exceed the queue, the relay
// stops reading and the sender's own window fills, as behind a full router.
// A new connection is read only one round trip after it was accepted, so opening
// one costs what a handshake costs. Not emulated: loss, and the sender's slow
// start (the hops to and from the relay are loopback).
//
// Usage: vk_linkemu LISTEN_ADDRESS:PORT TARGET_ADDRESS:PORT MBIT RTT_MS [QUEUE_KIB]
//   MBIT 0 means no rate limit. QUEUE_KIB defaults to 256. Both addresses must be
//   on loopback. Prints "ready" once it listens; SIGTERM or SIGINT prints how many
//   connections and bytes it relayed and exits.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <string>
#include <vector>

namespace {

using Ns = int64_t;

constexpr size_t kReadChunk = 16 * 1024;
constexpr int kReadsPerTurn = 8;
// A safety valve for an unlimited rate with a long delay, where the delay line alone
// could otherwise hold everything loopback can send in that time.
constexpr size_t kMostHeldPerDirection = 32u << 20;

volatile sig_atomic_t g_stop = 0;

Ns Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One direction of the emulated link, shared by every connection.
struct Link {
    double bytesPerNs = 0;  // 0: unlimited
    Ns delay = 0;
    Ns queueTime = 0;  // how long the bytes waiting for the link may take to send
    Ns freeAt = 0;     // when the link has sent everything given to it so far

    // When bytes handed over now arrive at the far end.
    Ns Carry(size_t bytes, Ns now) {
        Ns start = std::max(now, freeAt);
        freeAt = bytesPerNs > 0 ? start + static_cast<Ns>(static_cast<double>(bytes) / bytesPerNs) : start;
        return freeAt + delay;
    }
    bool Full(Ns now) const { return bytesPerNs > 0 && freeAt - now > queueTime; }
    Ns FreeAgainAt() const { return freeAt - queueTime; }
};

struct Chunk {
    Ns due;
    std::string bytes;  // empty: the sender closed its side
};

struct Direction {
    int from = -1;
    int to = -1;
    Link* link = nullptr;
    Ns readFrom = 0;  // nothing is read before this (the handshake's round trip)
    std::deque<Chunk> queue;
    size_t sentOfFront = 0;
    size_t held = 0;
    bool readEnded = false;
    bool closedFar = false;

    bool WantsRead(Ns now) const {
        return !readEnded && now >= readFrom && !link->Full(now) && held < kMostHeldPerDirection;
    }
    bool HasDue(Ns now) const { return !queue.empty() && queue.front().due <= now; }
};

struct Pair {
    Direction up;    // client to target
    Direction down;  // target to client
    bool broken = false;
    bool Done() const { return broken || (up.closedFar && down.closedFar); }
};

long g_connections = 0;
long long g_bytesUp = 0;
long long g_bytesDown = 0;

bool ParseAddress(const char* text, sockaddr_in& where) {
    std::string value = text;
    size_t colon = value.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    where = {};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(std::atoi(value.c_str() + colon + 1)));
    // Loopback only: anything else is refused before a socket is bound or connected.
    return ::inet_pton(AF_INET, value.substr(0, colon).c_str(), &where.sin_addr) == 1 &&
           (ntohl(where.sin_addr.s_addr) >> 24) == 127 && where.sin_port != 0;
}

void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int Listen(const sockaddr_in& where) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 128) != 0) {
        std::perror("vk_linkemu: listen");
        std::exit(1);
    }
    SetNonBlocking(fd);
    return fd;
}

// Read from the sender into the link; false when the connection broke.
bool Read(Direction& d, Ns now, long long& counter) {
    char buffer[kReadChunk];
    ssize_t n = ::recv(d.from, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    if (n == 0) {
        d.readEnded = true;
        d.queue.push_back({std::max(now, d.link->freeAt) + d.link->delay, {}});
        return true;
    }
    d.queue.push_back(
        {d.link->Carry(static_cast<size_t>(n), now), std::string(buffer, static_cast<size_t>(n))});
    d.held += static_cast<size_t>(n);
    counter += n;
    return true;
}

// Hand over what has arrived at the far end; false when the connection broke.
bool Deliver(Direction& d, Ns now) {
    while (d.HasDue(now)) {
        Chunk& front = d.queue.front();
        if (front.bytes.empty()) {
            ::shutdown(d.to, SHUT_WR);
            d.closedFar = true;
            d.queue.pop_front();
            continue;
        }
        ssize_t n = ::send(d.to, front.bytes.data() + d.sentOfFront, front.bytes.size() - d.sentOfFront,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        d.sentOfFront += static_cast<size_t>(n);
        if (d.sentOfFront < front.bytes.size()) {
            return true;
        }
        d.held -= front.bytes.size();
        d.sentOfFront = 0;
        d.queue.pop_front();
    }
    return true;
}

class Relay {
public:
    Relay(int listener, const sockaddr_in& target, Link up, Link down)
        : m_listener(listener), m_target(target), m_up(up), m_down(down) {}

    void Run() {
        while (!g_stop) {
            Ns now = Now();
            BuildPoll(now);
            timespec wait = Timeout(now);
            if (::ppoll(m_polls.data(), m_polls.size(), &wait, nullptr) < 0 && errno != EINTR) {
                std::perror("vk_linkemu: ppoll");
                return;
            }
            Step(Now());
        }
    }

private:
    void BuildPoll(Ns now) {
        m_polls.assign(1, {m_listener, POLLIN, 0});
        for (Pair& pair : m_pairs) {
            m_polls.push_back(Watch(pair.up, pair.down, now));
            m_polls.push_back(Watch(pair.down, pair.up, now));
        }
    }

    // A socket with nothing wanted of it is left out: a hung-up peer would wake poll at once.
    static pollfd Watch(const Direction& reading, const Direction& writing, Ns now) {
        auto events =
            static_cast<short>((reading.WantsRead(now) ? POLLIN : 0) | (writing.HasDue(now) ? POLLOUT : 0));
        return {events != 0 ? reading.from : -1, events, 0};
    }

    // Until the next chunk falls due, a queue drains or a handshake ends.
    timespec Timeout(Ns now) const {
        Ns next = now + 1'000'000'000;
        for (const Pair& pair : m_pairs) {
            for (const Direction* d : {&pair.up, &pair.down}) {
                if (!d->queue.empty() && d->queue.front().due > now) {
                    next = std::min(next, d->queue.front().due);
                }
                if (!d->readEnded && d->link->Full(now)) {
                    next = std::min(next, d->link->FreeAgainAt());
                }
                if (!d->readEnded && d->readFrom > now) {
                    next = std::min(next, d->readFrom);
                }
            }
        }
        Ns wait = std::max<Ns>(next - now, 0);
        return {static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
    }

    void Step(Ns now) {
        if (m_polls[0].revents & POLLIN) {
            Accept(now);
        }
        for (Pair& pair : m_pairs) {
            Move(pair, now);
        }
        for (auto it = m_pairs.begin(); it != m_pairs.end();) {
            if (it->Done()) {
                ::close(it->up.from);
                ::close(it->down.from);
                it = m_pairs.erase(it);
            } else {
                ++it;
            }
        }
    }

    void Move(Pair& pair, Ns now) {
        pair.broken = !(Drain(pair.up, now, g_bytesUp) && Drain(pair.down, now, g_bytesDown) &&
                        Deliver(pair.up, now) && Deliver(pair.down, now));
    }

    // A few reads a turn, so one busy connection cannot starve the others.
    static bool Drain(Direction& d, Ns now, long long& counter) {
        for (int i = 0; i < kReadsPerTurn && d.WantsRead(now); ++i) {
            size_t before = d.queue.size();
            if (!Read(d, now, counter)) {
                return false;
            }
            if (d.queue.size() == before) {
                break;  // nothing waiting
            }
        }
        return true;
    }

    void Accept(Ns now) {
        for (;;) {
            int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            int server = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(server, reinterpret_cast<const sockaddr*>(&m_target), sizeof m_target) != 0) {
                ::close(server);
                ::close(client);  // the target refused: so does the link
                continue;
            }
            SetNonBlocking(client);
            SetNonBlocking(server);
            Pair& pair = m_pairs.emplace_back();
            pair.up = {client, server, &m_up, now + m_up.delay + m_down.delay};
            pair.down = {server, client, &m_down, now};
            ++g_connections;
        }
    }

    int m_listener;
    sockaddr_in m_target;
    Link m_up;
    Link m_down;
    std::list<Pair> m_pairs;
    std::vector<pollfd> m_polls;
};

Link MakeLink(double mbit, double oneWayMs, double queueKib) {
    Link link;
    link.bytesPerNs = mbit * 1e6 / 8 / 1e9;
    link.delay = static_cast<Ns>(oneWayMs * 1e6);
    link.queueTime = link.bytesPerNs > 0 ? static_cast<Ns>(queueKib * 1024 / link.bytesPerNs) : 0;
    return link;
}

void OnStop(int) {
    g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
    sockaddr_in listen{};
    sockaddr_in target{};
    if (argc < 5 || argc > 6 || !ParseAddress(argv[1], listen) || !ParseAddress(argv[2], target)) {
        std::fprintf(stderr,
                     "usage: vk_linkemu LISTEN_ADDRESS:PORT TARGET_ADDRESS:PORT MBIT RTT_MS [QUEUE_KIB]\n"
                     "  (both addresses on loopback)\n");
        return 2;
    }
    double mbit = std::atof(argv[3]);
    double rttMs = std::atof(argv[4]);
    double queueKib = argc > 5 ? std::atof(argv[5]) : 256;
    if (mbit < 0 || rttMs < 0 || queueKib <= 0) {
        std::fprintf(stderr, "vk_linkemu: the rate and round trip must not be negative, the queue above 0\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnStop;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    Relay relay(Listen(listen), target, MakeLink(mbit, rttMs / 2, queueKib),
                MakeLink(mbit, rttMs / 2, queueKib));
    std::printf("ready\n");
    std::fflush(stdout);
    relay.Run();
    std::printf("connections %ld\nbytes up %lld\nbytes down %lld\n", g_connections, g_bytesUp, g_bytesDown);
    return 0;
}
