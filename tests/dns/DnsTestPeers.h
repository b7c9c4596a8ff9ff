#pragma once
// Peers for the name-resolution tests, all on loopback: a dnsmasq process with
// its own configuration, and a raw UDP responder that answers with whatever
// datagrams a test builds (including ones no real server sends).

#include <sys/types.h>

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
    size_t Size() const { return bytes_.size(); }
    const Bytes& Get() const { return bytes_; }

private:
    Bytes bytes_;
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

class RawResponder {
public:
    using Reply = std::function<std::vector<Bytes>(const Bytes& query)>;
    // Listens on address:port and sends the datagrams that reply returns for each query,
    // from the listening socket or, when replyFrom is given, from another socket bound there.
    RawResponder(const std::string& address, uint16_t port, Reply reply, const std::string& replyFrom = "");
    ~RawResponder();
    RawResponder(const RawResponder&) = delete;
    RawResponder& operator=(const RawResponder&) = delete;
    int Queries() const { return queries_.load(); }
    // What arrived and what was sent back, in order (recorded before each reply goes out).
    std::vector<Bytes> Received() const;
    std::vector<Bytes> Sent() const;

private:
    void Serve();
    platform::UdpSocket socket_;
    platform::UdpSocket replySocket_;
    platform::WaitInterrupt stop_;
    Reply reply_;
    std::atomic<int> queries_{0};
    mutable std::mutex mutex_;
    std::vector<Bytes> received_;
    std::vector<Bytes> sent_;
    std::thread thread_;
};

// The test zone most DNS tests serve: one.test (192.0.2.10), target.test (192.0.2.21,
// 192.0.2.22) and alias.test, a CNAME of target.test.
std::vector<std::string> TestZoneRecords();

class Dnsmasq {
public:
    // Starts dnsmasq on address:port with only the given record options
    // (--address, --host-record, --cname, ...), and waits until it answers.
    Dnsmasq(const std::string& address, uint16_t port, const std::vector<std::string>& records);
    ~Dnsmasq();
    Dnsmasq(const Dnsmasq&) = delete;
    Dnsmasq& operator=(const Dnsmasq&) = delete;
    bool Running() const { return ready_; }
    // dnsmasq's own output, for failure messages.
    std::string Output() const;

private:
    pid_t pid_ = -1;  // the watcher that runs dnsmasq
    int lifeline_ = -1;
    bool ready_ = false;
    std::string logPath_;
};
