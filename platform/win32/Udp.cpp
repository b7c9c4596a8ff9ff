// IPv4 UDP sockets on Winsock. The descriptors of Udp.h are ints: socket and
// event handles fit them, as Windows keeps handle values within 32 bits so that
// they survive between 32- and 64-bit code, and an invalid one reads as -1.
#include "platform/Udp.h"

#include "platform/Errors.h"
#include "platform/win32/WinApi.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace platform {

namespace {
// Winsock is started once, at the first Open, and the outcome is kept for later calls.
bool StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Going through intptr_t extends the sign, so -1 becomes INVALID_SOCKET also where handles have 64
// bits.
SOCKET Socket(int fd) {
    return static_cast<SOCKET>(static_cast<intptr_t>(fd));
}

HANDLE Event(int fd) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

int Descriptor(uintptr_t handle) {
    return static_cast<int>(static_cast<intptr_t>(handle));
}

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

void SetLastErrorFromSocket() {
    ::SetLastError(static_cast<DWORD>(::WSAGetLastError()));
}
}  // namespace

WaitInterrupt::WaitInterrupt() {
    // A manual-reset event, at first not signalled. A Signal that comes before the wait is
    // therefore not lost, and it holds for later waits until Reset.
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_fd = event == nullptr ? -1 : Descriptor(reinterpret_cast<uintptr_t>(event));
}

WaitInterrupt::~WaitInterrupt() {
    if (m_fd >= 0) {
        ::CloseHandle(Event(m_fd));
    }
}

void WaitInterrupt::Signal() {
    if (m_fd >= 0) {
        ::SetEvent(Event(m_fd));
    }
}

void WaitInterrupt::Reset() {
    if (m_fd >= 0) {
        ::ResetEvent(Event(m_fd));
    }
}

UdpSocket::~UdpSocket() {
    Close();
}

bool UdpSocket::Open() {
    // Opening again first closes the earlier socket, which would otherwise leak.
    Close();
    if (!StartWinsock()) {
        SetLastErrorFromSocket();
        return false;
    }
    SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        SetLastErrorFromSocket();
        return false;
    }
    // An ICMP "port unreachable" would otherwise fail the next receive.
    BOOL report = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof(report), nullptr, 0, &returned, nullptr, nullptr);
    // Non-blocking, so ReceiveFrom returns at once when nothing has come; the waiting is left to
    // WaitReadable.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    m_fd = Descriptor(s);
    return true;
}

// Port 0 lets the system choose a port, which LocalPort then tells.
bool UdpSocket::Bind(uint32_t address, uint16_t port) {
    sockaddr_in sa = MakeAddress(address, port);
    if (::bind(Socket(m_fd), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        SetLastErrorFromSocket();
        return false;
    }
    return true;
}

void UdpSocket::Close() {
    if (m_fd >= 0) {
        ::closesocket(Socket(m_fd));
        m_fd = -1;
    }
}

uint16_t UdpSocket::LocalPort() const {
    sockaddr_in sa{};
    int len = sizeof sa;
    // 0 stands for a closed socket and for one that has no local address yet.
    if (m_fd < 0 || ::getsockname(Socket(m_fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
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
    const int sent = ::sendto(Socket(m_fd), static_cast<const char*>(data), static_cast<int>(size), 0,
                              reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (sent < 0) {
        SetLastErrorFromSocket();
        return false;
    }
    return static_cast<size_t>(sent) == size;
}

// The socket's readiness becomes an event, waited for beside the interrupt's.
UdpSocket::WaitResult UdpSocket::WaitReadable(uint32_t timeoutMs, const WaitInterrupt* interrupt) {
    if (m_fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WaitResult::kError;
    }
    WSAEVENT readable = ::WSACreateEvent();
    // A datagram already queued sets the event right away, so one that arrived before this call is
    // not missed.
    if (readable == WSA_INVALID_EVENT || ::WSAEventSelect(Socket(m_fd), readable, FD_READ) != 0) {
        SetLastErrorFromSocket();
        if (readable != WSA_INVALID_EVENT) {
            ::WSACloseEvent(readable);
        }
        return WaitResult::kError;
    }
    // The socket's event comes first and the interrupt's, if there is one, second; the checks
    // after the wait rely on these positions.
    HANDLE handles[2] = {readable, nullptr};
    DWORD count = 1;
    if (interrupt != nullptr && interrupt->m_fd >= 0) {
        handles[count++] = Event(interrupt->m_fd);
    }
    // A timeout of 0xFFFFFFFF is INFINITE. Once the wait is over the socket is detached from the
    // event before that is closed.
    const DWORD result = ::WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    ::WSAEventSelect(Socket(m_fd), nullptr, 0);
    ::WSACloseEvent(readable);
    // When both events are set, the wait reports the lower index, which is the socket. Asking the
    // interrupt again gives it precedence, so steady traffic cannot hide it. It stays signalled
    // until its owner calls Reset.
    if (count == 2 && ::WaitForSingleObject(handles[1], 0) == WAIT_OBJECT_0) {
        return WaitResult::kInterrupted;
    }
    if (result == WAIT_OBJECT_0) {
        return WaitResult::kReadable;
    }
    if (result == WAIT_TIMEOUT) {
        return WaitResult::kTimeout;
    }
    return WaitResult::kError;
}

int UdpSocket::ReceiveFrom(void* buffer, size_t size, uint32_t* fromAddress, uint16_t* fromPort) {
    if (m_fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    sockaddr_in sa{};
    int len = sizeof sa;
    // A result of 0 is an empty datagram, not the end of a connection; only a negative one is a
    // failure.
    int got = ::recvfrom(Socket(m_fd), static_cast<char*>(buffer), static_cast<int>(size), 0,
                         reinterpret_cast<sockaddr*>(&sa), &len);
    if (got < 0) {
        // A datagram longer than the buffer arrives cut, as on POSIX.
        if (::WSAGetLastError() == WSAEMSGSIZE) {
            // A 1500-byte datagram read into 512 bytes returns 512, and the rest of it is lost.
            got = static_cast<int>(size);
        } else {
            SetLastErrorFromSocket();
            return -1;
        }
    }
    // Either output may be null when the caller does not need the sender.
    if (fromAddress != nullptr) {
        *fromAddress = ntohl(sa.sin_addr.s_addr);
    }
    if (fromPort != nullptr) {
        *fromPort = ntohs(sa.sin_port);
    }
    return got;
}

}  // namespace platform
