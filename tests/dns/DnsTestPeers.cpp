// The peers of the name-resolution tests that run on both systems: datagrams
// built byte by byte and the raw UDP responder (dnsmasq is in Dnsmasq.cpp, one per system).
#include "DnsTestPeers.h"

#include <sstream>
#include <stdexcept>

#include "commonlib/http/DnsClient.h"

// Builds DNS datagrams by appending to one byte vector, and runs the UDP ends that exchange them.
// The builder methods return the object, so a message is chained in wire order, with Header first
// because offsets count from it. Header writes the id low byte first while U16 writes the high
// byte first; QueryIdOf reads the id the same way, so AnswerFor echoes its bytes unchanged.
// RawResponder receives on its own thread, asks the test's callback for replies and sends them,
// with a mutex guarding the logs that the test reads.
DnsMessage& DnsMessage::Header(uint16_t idLittleEndian, uint16_t flags, uint16_t questions,
                               uint16_t answers) {
    m_bytes.push_back(static_cast<uint8_t>(idLittleEndian & 0xFF));
    m_bytes.push_back(static_cast<uint8_t>(idLittleEndian >> 8));
    U16(flags).U16(questions).U16(answers).U16(0).U16(0);
    return *this;
}

// Each label goes out behind its length byte: "q.test" becomes 1 q 4 t e s t 0, 8 bytes. Empty
// labels are skipped, so an empty string leaves just the closing zero, the root name.
DnsMessage& DnsMessage::Name(const std::string& dotted) {
    std::stringstream in(dotted);
    std::string label;
    while (std::getline(in, label, '.')) {
        if (!label.empty()) {
            m_bytes.push_back(static_cast<uint8_t>(label.size()));
            m_bytes.insert(m_bytes.end(), label.begin(), label.end());
        }
    }
    m_bytes.push_back(0);
    return *this;
}

DnsMessage& DnsMessage::Pointer(uint16_t offset) {
    // The two top bits mark a pointer and leave 14 for the offset, so offset 12 is written as C0
    // 0C.
    return U16(static_cast<uint16_t>(0xC000 | offset));
}

DnsMessage& DnsMessage::U8(uint8_t value) {
    m_bytes.push_back(value);
    return *this;
}

DnsMessage& DnsMessage::U16(uint16_t value) {
    m_bytes.push_back(static_cast<uint8_t>(value >> 8));
    m_bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    return *this;
}

DnsMessage& DnsMessage::U32(uint32_t value) {
    return U16(static_cast<uint16_t>(value >> 16)).U16(static_cast<uint16_t>(value & 0xFFFF));
}

DnsMessage& DnsMessage::Raw(const Bytes& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

// Always 10 bytes. dataLength is written as given and not compared with what follows, which lets a
// test announce more or less data than it appends.
DnsMessage& DnsMessage::RecordHead(uint16_t type, uint16_t dataLength) {
    return U16(type).U16(1).U32(300).U16(dataLength);
}

DnsMessage& DnsMessage::ARecordAfterName(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return RecordHead(1, 4).U8(a).U8(b).U8(c).U8(d);
}

uint16_t QueryIdOf(const Bytes& query) {
    return static_cast<uint16_t>(query.at(0) | (query.at(1) << 8));
}

// The query must hold at least its 12 header bytes. Everything behind them is copied, not just the
// first question.
Bytes QuestionOf(const Bytes& query) {
    return Bytes(query.begin() + 12, query.end());
}

Bytes AnswerFor(const Bytes& query, uint16_t answerCount, const Bytes& answerSection, uint16_t flags) {
    DnsMessage m;
    m.Header(QueryIdOf(query), flags, 1, answerCount).Raw(QuestionOf(query)).Raw(answerSection);
    return m.Get();
}

Bytes Exchange(const std::string& server, uint16_t port, const Bytes& query, uint32_t limitMs) {
    platform::UdpSocket socket;
    uint32_t address = 0;
    // A failed open, parse or send gives the same empty result as a timeout, so a caller cannot
    // tell them apart.
    if (!socket.Open() || !platform::ParseIPv4(server, address) ||
        !socket.SendTo(address, port, query.data(), query.size()) ||
        socket.WaitReadable(limitMs) != platform::UdpSocket::WaitResult::kReadable) {
        return {};
    }
    uint8_t buffer[2048];
    int got = socket.ReceiveFrom(buffer, sizeof buffer, nullptr, nullptr);
    return got > 0 ? Bytes(buffer, buffer + got) : Bytes{};
}

uint16_t FreeUdpPort(const std::vector<std::string>& addresses) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint16_t port = 0;
        {
            // Closed before the others are tried: under Wine a socket bound to one loopback
            // address holds its port on all of them.
            platform::UdpSocket probe;
            uint32_t first = 0;
            // Binding to port 0 lets the system choose the port, which the loop below then tries
            // on each address, the first one included. An empty address list makes at() throw.
            if (!probe.Open() || !platform::ParseIPv4(addresses.at(0), first) || !probe.Bind(first, 0)) {
                continue;
            }
            port = probe.LocalPort();
        }
        bool allFree = true;
        for (size_t i = 0; i < addresses.size() && allFree; ++i) {
            platform::UdpSocket other;
            uint32_t address = 0;
            allFree = other.Open() && platform::ParseIPv4(addresses[i], address) && other.Bind(address, port);
        }
        if (allFree && port != 0) {
            // The sockets are closed by now, so the port is not reserved: the caller still has to
            // bind it.
            return port;
        }
    }
    throw std::runtime_error("no free UDP port on the loopback addresses");
}

RawResponder::RawResponder(const std::string& address, uint16_t port, Reply reply,
                           const std::string& replyFrom)
    : m_reply(std::move(reply)) {
    uint32_t bindAddress = 0;
    if (!platform::ParseIPv4(address, bindAddress) || !m_socket.Open() || !m_socket.Bind(bindAddress, port)) {
        throw std::runtime_error("responder cannot bind " + address + ":" + std::to_string(port));
    }
    uint32_t replyAddress = 0;
    // Port 0 gives the replies another source port as well as another address. Without replyFrom
    // this socket stays closed, which is how Serve knows to answer from the listening one.
    if (!replyFrom.empty() && (!platform::ParseIPv4(replyFrom, replyAddress) || !m_replySocket.Open() ||
                               !m_replySocket.Bind(replyAddress, 0))) {
        throw std::runtime_error("responder cannot bind " + replyFrom);
    }
    // Started last, once the sockets are bound and the other members exist, because Serve uses
    // them at once.
    m_thread = std::thread([this] { Serve(); });
}

RawResponder::~RawResponder() {
    // Signal comes before join: it interrupts the wait in Serve, which otherwise loops on after
    // each timeout and would never let join return.
    m_stop.Signal();
    m_thread.join();
}

std::vector<Bytes> RawResponder::Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<Bytes> RawResponder::Sent() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
}

void RawResponder::Serve() {
    uint8_t buffer[2048];
    for (;;) {
        auto ready = m_socket.WaitReadable(1000, &m_stop);
        if (ready == platform::UdpSocket::WaitResult::kInterrupted ||
            ready == platform::UdpSocket::WaitResult::kError) {
            return;
        }
        if (ready != platform::UdpSocket::WaitResult::kReadable) {
            continue;
        }
        uint32_t from = 0;
        uint16_t fromPort = 0;
        int got = m_socket.ReceiveFrom(buffer, sizeof buffer, &from, &fromPort);
        // Only a failed receive is dropped. An empty datagram (got == 0) is logged and counted
        // like the others.
        if (got < 0) {
            continue;
        }
        const Bytes query(buffer, buffer + got);
        {
            std::lock_guard lock(m_mutex);
            m_received.push_back(query);
        }
        // Counted after the query is stored, so a test that sees Queries() reach n finds at least
        // n entries in Received().
        ++m_queries;
        if (!m_reply) {
            continue;
        }
        // The callback runs on the responder's thread without the mutex held, so it may call
        // Received() or Sent(). An empty list means the query gets no reply.
        for (const Bytes& datagram : m_reply(query)) {
            {
                std::lock_guard lock(m_mutex);
                m_sent.push_back(datagram);
            }
            platform::UdpSocket& out = m_replySocket.IsOpen() ? m_replySocket : m_socket;
            out.SendTo(from, fromPort, datagram.data(), datagram.size());
        }
    }
}

std::vector<std::string> TestZoneRecords() {
    // The --local entry keeps names under test from being forwarded to another server, so unknown
    // ones are answered here too.
    return {
        "--local=/test/",
        "--host-record=one.test,192.0.2.10",
        "--host-record=target.test,192.0.2.21",
        "--host-record=target.test,192.0.2.22",
        "--cname=alias.test,target.test",
    };
}
