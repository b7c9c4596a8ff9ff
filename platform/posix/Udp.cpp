/*
 * IPv4 datagram sockets, plus an event that can wake a waiting thread. A caller opens the socket,
 * binds or sends, waits in WaitReadable and then fetches one datagram with ReceiveFrom. The socket
 * never blocks by itself; waiting happens only in poll, where the WaitInterrupt's descriptor is
 * watched beside the socket.
 */
#include "platform/Udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Errors.h"

namespace platform {

WaitInterrupt::WaitInterrupt() {
    m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fd < 0) {
        SetLastErrorFromErrno();
    }
}

WaitInterrupt::~WaitInterrupt() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Stays signalled until Reset, so a Signal sent before the wait begins is not lost.
void WaitInterrupt::Signal() {
    if (m_fd >= 0) {
        uint64_t one = 1;
        // A full counter already reads as signalled, so a failed write changes nothing.
        [[maybe_unused]] ssize_t written = ::write(m_fd, &one, sizeof one);
    }
}

void WaitInterrupt::Reset() {
    if (m_fd >= 0) {
        uint64_t value = 0;
        // One read sets the counter back to 0 however many Signals came before; without any, it
        // returns at once.
        [[maybe_unused]] ssize_t got = ::read(m_fd, &value, sizeof value);
    }
}

namespace {
sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}
}  // namespace

UdpSocket::~UdpSocket() {
    Close();
}

bool UdpSocket::Open() {
    Close();
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (m_fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool UdpSocket::Bind(uint32_t address, uint16_t port) {
    sockaddr_in sa = MakeAddress(address, port);
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

void UdpSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// After a Bind to port 0 this tells which port the system chose. 0 means no socket or a failed
// query.
uint16_t UdpSocket::LocalPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return 0;
    }
    return ntohs(sa.sin_port);
}

bool UdpSocket::SendTo(uint32_t address, uint16_t port, const void* data, size_t size) {
    if (m_fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    sockaddr_in sa = MakeAddress(address, port);
    ssize_t sent;
    do {
        sent = ::sendto(m_fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return static_cast<size_t>(sent) == size;
}

UdpSocket::WaitResult UdpSocket::WaitReadable(uint32_t timeoutMs, const WaitInterrupt* interrupt) {
    if (m_fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WaitResult::kError;
    }
    // The second slot is passed to poll only when there is a usable interrupt.
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (interrupt != nullptr && interrupt->m_fd >= 0) {
        fds[1].fd = interrupt->m_fd;
        count = 2;
    }
    // 0xFFFFFFFF becomes -1, which waits without limit.
    int ready = ::poll(fds, count, static_cast<int>(timeoutMs));
    if (ready < 0) {
        if (errno == EINTR) {
            return WaitResult::kTimeout;  // the caller's clock decides whether to wait again
        }
        SetLastErrorFromErrno();
        return WaitResult::kError;
    }
    // Asked first, so an interrupt wins over a datagram that is ready too; the datagram stays
    // queued.
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
        return WaitResult::kInterrupted;
    }
    // A pending socket error counts as readable, so the following ReceiveFrom picks it up.
    if ((fds[0].revents & (POLLIN | POLLERR)) != 0) {
        return WaitResult::kReadable;
    }
    if ((fds[0].revents & POLLNVAL) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WaitResult::kError;
    }
    return WaitResult::kTimeout;
}

// Returns the datagram's length, where 0 is a valid empty datagram, or -1 with the last error set,
// also when nothing is waiting. What does not fit into the buffer is cut off.
int UdpSocket::ReceiveFrom(void* buffer, size_t size, uint32_t* fromAddress, uint16_t* fromPort) {
    if (m_fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t got;
    do {
        got = ::recvfrom(m_fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        SetLastErrorFromErrno();
        return -1;
    }
    if (fromAddress != nullptr) {
        *fromAddress = ntohl(sa.sin_addr.s_addr);
    }
    if (fromPort != nullptr) {
        *fromPort = ntohs(sa.sin_port);
    }
    return static_cast<int>(got);
}

}  // namespace platform
