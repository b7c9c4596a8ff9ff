#pragma once
// IPv4 UDP sockets for the name-resolution client, and a wake-up object that
// lets another thread cut a socket wait short.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Dotted IPv4 text ("a.b.c.d", each part 0-255, decimal) to a number whose
// most significant byte is the first part. False for anything else.
bool ParseIPv4(std::string_view text, uint32_t& address);
std::string FormatIPv4(uint32_t address);

// A signalled/clear flag that a socket wait also watches. Signal may be called
// from any thread; it stays signalled until Reset.
class WaitInterrupt {
public:
    WaitInterrupt();
    ~WaitInterrupt();
    WaitInterrupt(const WaitInterrupt&) = delete;
    WaitInterrupt& operator=(const WaitInterrupt&) = delete;

    bool IsValid() const { return m_fd >= 0; }
    void Signal();
    void Reset();

private:
    friend class UdpSocket;
    int m_fd = -1;
};

class UdpSocket {
public:
    enum class WaitResult { kReadable, kTimeout, kInterrupted, kError };

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // An unbound IPv4 datagram socket; the system picks the local port on the first send.
    bool Open();
    // Binds to a local address and port (0 lets the system choose); for servers in tests.
    bool Bind(uint32_t address, uint16_t port);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();
    // The bound local port, 0 when unknown.
    uint16_t LocalPort() const;

    // Sends one datagram; true when the whole datagram was handed to the system.
    bool SendTo(uint32_t address, uint16_t port, const void* data, size_t size);
    // Waits until a datagram can be read, the time-out passes or the interrupt is signalled.
    WaitResult WaitReadable(uint32_t timeoutMs, const WaitInterrupt* interrupt = nullptr);
    // Receives one datagram without blocking. Returns the number of bytes stored
    // (a longer datagram is cut to the buffer), or -1 when none is waiting or on error.
    int ReceiveFrom(void* buffer, size_t size, uint32_t* fromAddress, uint16_t* fromPort);

private:
    int m_fd = -1;
};

}  // namespace platform
