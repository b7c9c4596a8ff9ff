// Loopback TCP on Winsock.
#include "tests/support/LoopbackSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tcp {

namespace {
SOCKET Handle(Socket socket) {
    return static_cast<SOCKET>(socket);
}

// Winsock's failure value becomes kNone, so callers have one value to test for.
Socket Ours(SOCKET socket) {
    return socket == INVALID_SOCKET ? kNone : static_cast<Socket>(socket);
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    return address;
}

// The static initializer runs WSAStartup once per process, even with several threads calling, and
// later calls reuse its result.
bool WinsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}
}  // namespace

Socket Listen(int* port) {
    const SOCKET s = WinsockReady() ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    // Port 0 lets the system pick a free port; getsockname then reads back which one, and *port is
    // written only on success.
    sockaddr_in address = Loopback(0);
    int length = sizeof(address);
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(s, 16) != 0) {
        if (s != INVALID_SOCKET) {
            ::closesocket(s);
        }
        return kNone;
    }
    *port = ntohs(address.sin_port);
    return Ours(s);
}

Socket Accept(Socket listener) {
    return Ours(::accept(Handle(listener), nullptr, nullptr));
}

Socket Connect(const std::string& address, int port) {
    const SOCKET s = WinsockReady() ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    // Loopback supplies the family and port; inet_pton then puts the requested address over
    // 127.0.0.1.
    sockaddr_in to = Loopback(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (s != INVALID_SOCKET && ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) {
        return Ours(s);
    }
    if (s != INVALID_SOCKET) {
        ::closesocket(s);
    }
    return kNone;
}

bool WaitReadable(const std::vector<Socket>& sockets, std::vector<bool>* readable, int waitMs) {
    std::vector<WSAPOLLFD> waiting;
    for (Socket socket : sockets) {
        waiting.push_back(WSAPOLLFD{Handle(socket), POLLRDNORM, 0});
    }
    // The entries keep the order of the sockets, so index i matches in both vectors. A timeout
    // gives 0, which returns true with every flag false; only a failed poll returns false.
    const int ready = ::WSAPoll(waiting.data(), static_cast<ULONG>(waiting.size()), waitMs);
    readable->assign(sockets.size(), false);
    for (size_t i = 0; i < waiting.size() && ready > 0; ++i) {
        (*readable)[i] = (waiting[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    }
    return ready >= 0;
}

long Receive(Socket socket, char* buffer, size_t size) {
    // 0 means the peer has finished sending, a negative value an error.
    return ::recv(Handle(socket), buffer, static_cast<int>(size), 0);
}

bool SendAll(Socket socket, const char* bytes, size_t size, const std::function<bool()>& giveUp) {
    // Non-blocking mode lets a full send buffer return control, so that giveUp can be asked. The
    // socket stays in this mode afterwards.
    u_long nonBlocking = 1;
    if (::ioctlsocket(Handle(socket), FIONBIO, &nonBlocking) != 0) {
        return false;
    }
    for (size_t sent = 0; sent < size;) {
        const int n = ::send(Handle(socket), bytes + sent, static_cast<int>(size - sent), 0);
        if (n > 0) {
            // A send may take only part: after 600 of 1000 bytes the next one starts at 600 with
            // 400 left.
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK || giveUp()) {
            return false;
        }
        // Waits at most 20 ms for room before trying again, so giveUp is asked regularly while the
        // peer is not reading.
        WSAPOLLFD waiting{Handle(socket), POLLWRNORM, 0};
        ::WSAPoll(&waiting, 1, 20);
    }
    return true;
}

void ShutdownSend(Socket socket) {
    ::shutdown(Handle(socket), SD_SEND);
}

void Close(Socket socket) {
    ::closesocket(Handle(socket));
}

}  // namespace tcp
