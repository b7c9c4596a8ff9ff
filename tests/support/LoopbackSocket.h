#pragma once
// Plain TCP on 127.0.0.1 for the tests' own servers, which write every byte of an
// answer themselves: the few socket calls they need, one back end per system.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tcp {

// A socket of the system (a descriptor or a Winsock handle); kNone for none.
using Socket = std::intptr_t;
inline constexpr Socket kNone = -1;

// Listens on 127.0.0.1 at a port the system picks, which goes to *port.
Socket Listen(int* port);
// The next connection waiting on listener, or kNone.
Socket Accept(Socket listener);
// A connection to port on a loopback address (dotted IPv4), or kNone.
Socket Connect(const std::string& address, int port);
// Waits up to waitMs for any of sockets to have bytes or an end to read; which
// ones do goes to readable. False when the wait itself failed.
bool WaitReadable(const std::vector<Socket>& sockets, std::vector<bool>* readable, int waitMs);
// Bytes read (0 at the end, below 0 on error).
long Receive(Socket socket, char* buffer, size_t size);
// Sends all of bytes, waiting while the peer reads no more; false when the peer is
// gone or giveUp() holds (looked at every 20 ms of waiting). A blocking send never
// returns under Wine when its peer resets the connection meanwhile.
bool SendAll(Socket socket, const char* bytes, size_t size, const std::function<bool()>& giveUp);
// No more bytes from this side; the peer reads the end.
void ShutdownSend(Socket socket);
void Close(Socket socket);

// Reads into *head until the blank line that ends a request's head (bytes after it
// may follow); false when the peer ends or fails first.
inline bool ReceiveHead(Socket socket, std::string* head) {
    char buffer[4096];
    while (head->find("\r\n\r\n") == std::string::npos) {
        const long n = Receive(socket, buffer, sizeof(buffer));
        if (n <= 0) {
            return false;
        }
        head->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace tcp
