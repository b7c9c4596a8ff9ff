// Loopback TCP on POSIX sockets.
#include "tests/support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tcp {

namespace {
int Fd(Socket socket) {
    return static_cast<int>(socket);
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}
}  // namespace

// Opens, binds, reads back the port and listens, in that order; a failure at any step closes the
// descriptor and leaves *port untouched.
Socket Listen(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(fd, 16) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return kNone;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

Socket Accept(Socket listener) {
    const int fd = ::accept(Fd(listener), nullptr, nullptr);
    return fd >= 0 ? fd : kNone;
}

Socket Connect(const std::string& address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = Loopback(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return kNone;
}

bool WaitReadable(const std::vector<Socket>& sockets, std::vector<bool>* readable, int waitMs) {
    std::vector<pollfd> waiting;
    for (Socket socket : sockets) {
        // Same order as sockets, so index i means the same socket in waiting and readable.
        waiting.push_back(pollfd{Fd(socket), POLLIN, 0});
    }
    const int ready = ::poll(waiting.data(), waiting.size(), waitMs);
    // Cleared first, so after a time-out or a failed poll no socket counts as readable.
    readable->assign(sockets.size(), false);
    for (size_t i = 0; i < waiting.size() && ready > 0; ++i) {
        (*readable)[i] = (waiting[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
    // A time-out gives 0 and counts as success with nothing readable; only a failed poll returns
    // false.
    return ready >= 0;
}

long Receive(Socket socket, char* buffer, size_t size) {
    return static_cast<long>(::recv(Fd(socket), buffer, size, 0));
}

bool SendAll(Socket socket, const char* bytes, size_t size, const std::function<bool()>& giveUp) {
    // send may take only part of the bytes: of 10 it may take 6, and the next round sends the 4
    // from offset 6. A size of 0 returns true without a send.
    for (size_t sent = 0; sent < size;) {
        // A peer that has gone must not end the test process with SIGPIPE.
        const ssize_t n = ::send(Fd(socket), bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN or EWOULDBLOCK means the send buffer is full, and only then is giveUp asked; any
        // other error ends the sending at once.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || giveUp()) {
            return false;
        }
        // Waits at most 20 ms for room. The result is not needed, as the next send shows whether
        // there is any.
        pollfd waiting{Fd(socket), POLLOUT, 0};
        ::poll(&waiting, 1, 20);
    }
    return true;
}

void ShutdownSend(Socket socket) {
    ::shutdown(Fd(socket), SHUT_WR);
}

void Close(Socket socket) {
    ::close(Fd(socket));
}

}  // namespace tcp
