#pragma once
// The one-shot name look-up thread of a command or a download task: asks the
// public resolvers in order and posts the result to the user-interface thread.

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/http/RunTracker.h"
#include "commonlib/thread/SimpleThread.h"
#include "platform/Udp.h"

// (code: 0 or -1, request id, domain, addresses joined with ";"), on the user-interface thread.
using DnsResultCallback = void (*)(int32_t code, void* requestId, const std::string& domain,
                                   const std::string& addressList);

// The public resolvers, asked in this order, and the port of every DNS server.
// Set once at start-up from the settings; a look-up takes a copy when it starts.
struct DnsServerSettings {
    std::vector<std::string> publicResolvers;
    uint16_t port = 53;
};
void SetDnsServerSettings(const DnsServerSettings& settings);
DnsServerSettings GetDnsServerSettings();

class CDNSThread : public CSimpleThread {
public:
    CDNSThread() = default;
    // Stops a running look-up (100 ms, as a command does) before the object goes.
    ~CDNSThread() override;

    // Also cuts short the socket wait of a running look-up.
    bool DestroyThread(uint32_t timeoutMs) override;
    bool StartThread() override;
    void Run() override;

private:
    friend bool StartLookup(DnsResultCallback callback, CDNSThread* thread, void* requestId,
                            const std::string& domain);

    DnsResultCallback m_callback = nullptr;
    std::string m_domain;
    void* m_requestId = nullptr;
    DnsServerSettings m_servers;
    platform::WaitInterrupt m_interrupt;
    CRunTracker m_run;
};

// Starts a look-up of domain (UTF-8) on thread, after waiting up to 500 ms for an
// earlier one on it. False for a null request id or callback, a domain shorter
// than 3 bytes, or a thread that could not start.
bool StartLookup(DnsResultCallback callback, CDNSThread* thread, void* requestId, const std::string& domain);
