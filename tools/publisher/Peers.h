#pragma once
// The publisher's helper servers, each a child process that ends with it: nginx
// in front on the service port (the package with ranges and the speed limit;
// every other path passed on to the publisher's own HTTP server) and dnsmasq
// for the network-test host and the package host. Main thread only.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts argv[0] with standard output and error appended to `logPath`; the
    // child gets SIGTERM when the publisher dies.
    bool Start(const std::vector<std::string>& argv, const std::string& logPath);
    bool Running();
    // SIGTERM, then waits for it.
    void Stop();

private:
    pid_t m_pid = -1;
};

// A TCP port on a loopback address bound but not listening: connections to it
// are refused while it is held, and no other program takes it.
class CPortHold {
public:
    // Port 0 holds a free one.
    CPortHold(const std::string& address, int port);
    ~CPortHold();
    CPortHold(const CPortHold&) = delete;
    CPortHold& operator=(const CPortHold&) = delete;
    bool Held() const { return m_fd >= 0; }
    int Port() const { return m_port; }
    void Release();

private:
    int m_fd = -1;
    int m_port = 0;
};

struct FrontConfig {
    std::string stateDir;
    std::string address;
    int port = 0;
    int internalPort = 0;  // the publisher's own HTTP server, on the same address
    std::string package;   // absolute path
    uint64_t slow = 0;     // bytes per second per connection, 0 unlimited
    bool ranges200 = false;
};
// nginx's configuration for the front, its files under "<state>/nginx" and the
// access log (status, bytes sent, the Range asked for) at "<state>/access.log".
std::string NginxConfig(const FrontConfig& config);
// Starts nginx and waits until it accepts connections.
bool StartNginx(const FrontConfig& config, CChildProcess& process, std::string& error);

// Starts dnsmasq on address:port answering only the two names, and waits until
// it answers the network-test host with the marker.
bool StartDnsmasq(const std::string& stateDir, const std::string& address, int port,
                  const std::string& marker, CChildProcess& process, std::string& error);
// A port free for both UDP and TCP on the address (dnsmasq takes both); 0 when none is found.
int FreeDnsPort(const std::string& address);
// True once something accepts TCP connections on address:port within the limit.
bool WaitForListener(const std::string& address, int port, int limitMs);
