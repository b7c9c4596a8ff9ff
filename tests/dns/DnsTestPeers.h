#pragma once
// Peers for the name-resolution tests, all on loopback: a dnsmasq process with
// its own configuration, and a raw UDP responder that answers with whatever
// datagrams a test builds (including ones no real server sends).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Udp.h"

using Bytes = std::vector<uint8_t>;

// Builds DNS datagrams byte by byte.
class DnsMessage {
public:
    DnsMessage& Header(uint16_t idLittleEndian, uint16_t flags, uint16_t questions, uint16_t answers);
    DnsMessage& Name(const std::string& dotted);  // labels and the closing zero byte
    DnsMessage& Pointer(uint16_t offset);         // a compression pointer
    DnsMessage& U8(uint8_t value);
    DnsMessage& U16(uint16_t value);
    DnsMessage& U32(uint32_t value);
    DnsMessage& Raw(const Bytes& bytes);
    // Type, class IN, time to live and the data length (the data follows).
    DnsMessage& RecordHead(uint16_t type, uint16_t dataLength);
    DnsMessage& ARecordAfterName(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    size_t Size() const { return m_bytes.size(); }
    const Bytes& Get() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// The id bytes of a query, as the answer must echo them.
uint16_t QueryIdOf(const Bytes& query);
// The question part of a query (from offset 12), to echo in an answer.
Bytes QuestionOf(const Bytes& query);
// A complete answer: echoed id and question, flags 0x8180, the given answer section.
Bytes AnswerFor(const Bytes& query, uint16_t answerCount, const Bytes& answerSection,
                uint16_t flags = 0x8180);

// Sends the query to server:port from a fresh socket and returns the first reply (empty after limitMs).
Bytes Exchange(const std::string& server, uint16_t port, const Bytes& query, uint32_t limitMs = 1000);

// Finds a UDP port that is free on every given loopback address.
uint16_t FreeUdpPort(const std::vector<std::string>& addresses);
// The port for a dnsmasq on addresses[0] that is free for responders on the
// others. On Linux a free one (dnsmasq also needs it free for TCP); on Windows
// the port of the dnsmasq that a CTest fixture started outside Wine
// (VKTEST_DNSMASQ_PEER, "address:port"), which addresses[0] must be the address of
// (else a free port, and that Dnsmasq is not running).
uint16_t DnsmasqPort(const std::vector<std::string>& addresses);

class RawResponder {
public:
    using Reply = std::function<std::vector<Bytes>(const Bytes& query)>;
    // Listens on address:port and sends the datagrams that reply returns for each query,
    // from the listening socket or, when replyFrom is given, from another socket bound there.
    RawResponder(const std::string& address, uint16_t port, Reply reply, const std::string& replyFrom = "");
    ~RawResponder();
    RawResponder(const RawResponder&) = delete;
    RawResponder& operator=(const RawResponder&) = delete;
    int Queries() const { return m_queries.load(); }
    // What arrived and what was sent back, in order (recorded before each reply goes out).
    std::vector<Bytes> Received() const;
    std::vector<Bytes> Sent() const;

private:
    void Serve();
    platform::UdpSocket m_socket;
    platform::UdpSocket m_replySocket;
    platform::WaitInterrupt m_stop;
    Reply m_reply;
    std::atomic<int> m_queries{0};
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_received;
    std::vector<Bytes> m_sent;
    std::thread m_thread;
};

// The test zone most DNS tests serve: one.test (192.0.2.10), target.test (192.0.2.21,
// 192.0.2.22) and alias.test, a CNAME of target.test. tests/windows/dnsmasq.sh serves
// the same records to the Windows tests.
std::vector<std::string> TestZoneRecords();

class Dnsmasq {
public:
    // Starts dnsmasq on address:port with only the given record options
    // (--address, --host-record, --cname, ...), and waits until it answers.
    // On Windows it is the fixture's dnsmasq (see DnsmasqPort), which serves
    // TestZoneRecords() only: other records or another address leave it not running.
    Dnsmasq(const std::string& address, uint16_t port, const std::vector<std::string>& records);
    ~Dnsmasq();
    Dnsmasq(const Dnsmasq&) = delete;
    Dnsmasq& operator=(const Dnsmasq&) = delete;
    bool Running() const { return m_ready; }
    // dnsmasq's own output, for failure messages.
    std::string Output() const;

private:
    bool m_ready = false;
    std::string m_problem;  // why it is not running, when known
    // Linux: the watcher that runs dnsmasq, the test's end of its lifeline and dnsmasq's output.
    int m_pid = -1;
    int m_lifeline = -1;
    std::string m_logPath;
};
