#pragma once
// A minimal DNS client over UDP: one A query to one server, one accepted answer.
// The wire pieces (query, acceptance, answer parser) are free functions so the
// parser can be exercised on its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Udp.h"

namespace dns {

inline constexpr uint16_t kDefaultPort = 53;
inline constexpr size_t kQueryBufferSize = 271;
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxEncodedName = 255;
inline constexpr size_t kMaxDatagram = 1024;
// A decoded name, with the dot that follows its last label, fits this many bytes.
inline constexpr size_t kMaxDecodedName = 128;
inline constexpr uint32_t kWaitSliceMs = 100;
inline constexpr uint32_t kAnswerLimitMs = 1500;
// Reported as the elapsed time of a query that timed out.
inline constexpr uint32_t kTimedOutMs = 1501;

inline constexpr uint16_t kFlagsMask = 0xFB7F;
inline constexpr uint16_t kFlagsAccepted = 0x8100;
inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeCname = 5;

// Writes the A/IN query for host into buffer and returns its length; 0 when a
// label is longer than 63 bytes or the encoded name is longer than 255 bytes.
size_t BuildQuery(uint16_t id, std::string_view host, uint8_t (&buffer)[kQueryBufferSize]);

// The header checks an answer must pass before it is parsed: the echoed id,
// response with recursion desired and no error code, and at least one answer.
bool IsAcceptedAnswer(const uint8_t* data, size_t size, uint16_t id);

// Decodes the name at pos, following compression pointers; on success pos is
// just past the name as it is stored at its first position.
bool DecodeName(const uint8_t* data, size_t size, size_t& pos, std::string& name);

struct Answer {
    std::vector<std::string> addresses;  // A records, dotted, in answer order
    std::vector<std::string> aliases;    // CNAME targets
};
// Parses the questions and answer records; false when the datagram is malformed.
bool ParseAnswer(const uint8_t* data, size_t size, Answer& answer);

}  // namespace dns

// One look-up's client: a socket, the query id and the query buffer.
class CDnsClient {
public:
    explicit CDnsClient(uint16_t port = dns::kDefaultPort);
    ~CDnsClient();
    CDnsClient(const CDnsClient&) = delete;
    CDnsClient& operator=(const CDnsClient&) = delete;

    bool IsInitialised() const { return m_initialised; }
    uint16_t QueryId() const { return m_queryId; }
    // A signalled interrupt ends a waiting Resolve at once, as a failure.
    void SetInterrupt(const platform::WaitInterrupt* interrupt) { m_interrupt = interrupt; }

    // Asks the server (dotted IPv4) for the host's A records. True once an answer
    // with at least one record was accepted and parsed; false on a send failure,
    // a malformed answer, the time-out or an interrupt.
    bool Resolve(const std::string& server, const std::string& host, std::vector<std::string>& addresses,
                 std::vector<std::string>& aliases, uint32_t& elapsedMs);

private:
    bool m_initialised = false;
    uint16_t m_port;
    uint16_t m_queryId = 0;
    platform::UdpSocket m_socket;
    uint8_t m_query[dns::kQueryBufferSize] = {};
    const platform::WaitInterrupt* m_interrupt = nullptr;
};
