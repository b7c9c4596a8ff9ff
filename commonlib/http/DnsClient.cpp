/*
 * Asks one DNS server over UDP for the IPv4 addresses of a host. CDnsClient::Resolve builds the
 * query with BuildQuery, sends it, and passes each datagram from that server through
 * IsAcceptedAnswer; the first accepted one goes to ParseAnswer, which reads names with DecodeName.
 * The constructor opens the socket, and if that fails every Resolve returns false. Datagram
 * contents are bounds-checked before they are read, since lengths and offsets in them come from
 * the network.
 */
#include "commonlib/http/DnsClient.h"

#include <cstring>

#include "platform/System.h"

namespace dns {

namespace {
// Network byte order: bytes 0x01 0x02 give 0x0102. Callers check first that both bytes exist.
uint16_t ReadBe16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
}  // namespace

// Writes a type A query and returns its length, or 0 when a label or the whole name is too long.
// Each label goes out behind a length byte, with a zero at the end: "a.bc" becomes 1 a 2 b c 0, so
// n is 6 and the result is kHeaderSize + 10. Empty labels are skipped, so a trailing dot changes
// nothing.
size_t BuildQuery(uint16_t id, std::string_view host, uint8_t (&buffer)[kQueryBufferSize]) {
    uint8_t name[kMaxEncodedName + 1];
    size_t n = 0;
    size_t start = 0;
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        if (dot == std::string_view::npos) {
            dot = host.size();
        }
        size_t length = dot - start;
        if (length > 0) {
            // A length byte of 64 or more is not a label; such a query would only earn a format error.
            if (length > 63 || n + 1 + length + 1 > kMaxEncodedName) {
                return 0;
            }
            name[n++] = static_cast<uint8_t>(length);
            std::memcpy(name + n, host.data() + start, length);
            n += length;
        }
        start = dot + 1;
    }
    name[n++] = 0;

    // The answer, authority and additional counts stay zero from this; only the question count is
    // set below.
    std::memset(buffer, 0, kHeaderSize);
    buffer[0] = static_cast<uint8_t>(id & 0xFF);  // the id goes out least significant byte first
    buffer[1] = static_cast<uint8_t>(id >> 8);
    buffer[2] = 0x01;  // recursion desired
    buffer[5] = 1;     // one question
    std::memcpy(buffer + kHeaderSize, name, n);
    uint8_t* tail = buffer + kHeaderSize + n;
    tail[0] = 0;
    tail[1] = kTypeA;
    tail[2] = 0;
    tail[3] = 1;  // class IN
    return kHeaderSize + n + 4;
}

bool IsAcceptedAnswer(const uint8_t* data, size_t size, uint16_t id) {
    if (size < kHeaderSize) {
        return false;
    }
    // The same byte order as BuildQuery writes: id 0x1234 is expected as 0x34, 0x12.
    if (data[0] != (id & 0xFF) || data[1] != (id >> 8)) {
        return false;
    }
    if ((ReadBe16(data + 2) & kFlagsMask) != kFlagsAccepted) {
        return false;
    }
    // An answer without records is refused, and Resolve then goes on waiting as it does after a
    // stray datagram.
    return ReadBe16(data + 6) != 0;
}

// Reads a possibly compressed name as dotted text. On success pos moves just past the name where
// it started, even if pointers led elsewhere; on failure pos is unchanged. The root name gives an
// empty string.
bool DecodeName(const uint8_t* data, size_t size, size_t& pos, std::string& name) {
    name.clear();
    size_t p = pos;
    size_t end = 0;
    bool jumped = false;
    std::vector<bool> visited;  // pointer targets already followed
    for (;;) {
        if (p >= size) {
            return false;
        }
        uint8_t length = data[p];
        if (length == 0) {
            if (!jumped) {
                end = p + 1;
            }
            break;
        }
        if (length < 64) {
            // The label must lie wholly inside the datagram, and the length limit counts the dot
            // added after it.
            if (p + 1 + length > size || name.size() + length + 1 > kMaxDecodedName) {
                return false;
            }
            name.append(reinterpret_cast<const char*>(data + p + 1), length);
            name.push_back('.');
            p += 1 + length;
            continue;
        }
        if (p + 1 >= size) {
            return false;
        }
        // The low 14 bits are an offset from the start of the message. Bytes 0xC0 0x0C at position
        // 40 continue the name at 12, and pos ends up at 42, after the first pointer.
        size_t target = static_cast<size_t>(ReadBe16(data + p) & 0x3FFF);
        if (!jumped) {
            end = p + 2;
            jumped = true;
        }
        if (target >= size) {
            return false;
        }
        if (visited.empty()) {
            visited.resize(size);
        }
        // Each target is followed once at most, so pointers that form a circle end in failure and
        // not in an endless loop.
        if (visited[target]) {
            return false;
        }
        visited[target] = true;
        p = target;
    }
    if (!name.empty()) {
        name.pop_back();
    }
    pos = end;
    return true;
}

// Collects the addresses and aliases of the answer section. After a false return the answer may
// hold the records read so far, so callers should drop it.
bool ParseAnswer(const uint8_t* data, size_t size, Answer& answer) {
    answer.addresses.clear();
    answer.aliases.clear();
    if (size < kHeaderSize) {
        return false;
    }
    uint16_t questions = ReadBe16(data + 4);
    uint16_t records = ReadBe16(data + 6);
    size_t pos = kHeaderSize;
    std::string name;
    for (uint16_t i = 0; i < questions; ++i) {
        // A successful DecodeName leaves pos no greater than size, so the subtraction cannot wrap.
        // The 4 bytes are the question's type and class.
        if (!DecodeName(data, size, pos, name) || size - pos < 4) {
            return false;
        }
        pos += 4;
    }
    for (uint16_t i = 0; i < records; ++i) {
        // The fixed part after the name is 10 bytes: type 2, class 2, time to live 4, data length
        // 2. That is why the length is read at offset 8.
        if (!DecodeName(data, size, pos, name) || size - pos < 10) {
            return false;
        }
        uint16_t type = ReadBe16(data + pos);
        uint16_t dataLength = ReadBe16(data + pos + 8);
        size_t dataPos = pos + 10;
        if (size - dataPos < dataLength) {
            return false;
        }
        if (type == kTypeA) {
            if (dataLength < 4) {
                return false;
            }
            const uint8_t* a = data + dataPos;
            answer.addresses.push_back(std::to_string(a[0]) + "." + std::to_string(a[1]) + "." +
                                       std::to_string(a[2]) + "." + std::to_string(a[3]));
        } else if (type == kTypeCname) {
            // Decoded against the whole message, since an alias may point back to earlier names. A
            // separate position is used because the next record starts where dataLength says, not
            // where the alias ended.
            size_t aliasPos = dataPos;
            std::string alias;
            if (!DecodeName(data, size, aliasPos, alias)) {
                return false;
            }
            answer.aliases.push_back(std::move(alias));
        }
        // Also steps over record types that are not read here.
        pos = dataPos + dataLength;
    }
    return true;
}

}  // namespace dns

CDnsClient::CDnsClient(uint16_t port) : m_port(port) {
    m_queryId = static_cast<uint16_t>(platform::GetCurrentProcessId() & 0xFFFF);
    m_initialised = m_socket.Open();
}

CDnsClient::~CDnsClient() {
    m_socket.Close();
}

bool CDnsClient::Resolve(const std::string& server, const std::string& host,
                         std::vector<std::string>& addresses, std::vector<std::string>& aliases,
                         uint32_t& elapsedMs) {
    elapsedMs = 0;
    if (!m_initialised) {
        return false;
    }
    // Cleared before the remaining checks, so a failure from here on leaves both lists empty.
    addresses.clear();
    aliases.clear();
    uint32_t serverAddress = 0;
    if (!platform::ParseIPv4(server, serverAddress)) {
        return false;
    }
    size_t length = dns::BuildQuery(m_queryId, host, m_query);
    if (length == 0) {
        return false;
    }

    const uint64_t sendTime = platform::GetTickCount64();
    if (!m_socket.SendTo(serverAddress, m_port, m_query, length)) {
        return false;
    }
    uint8_t datagram[dns::kMaxDatagram];
    for (;;) {
        // Measured from the one send time, so stray datagrams cannot extend the total limit.
        uint64_t waited = platform::GetTickCount64() - sendTime;
        if (waited >= dns::kAnswerLimitMs) {
            elapsedMs = dns::kTimedOutMs;
            return false;
        }
        // Never waits past the limit: with 30 ms left and a longer slice, the wait is 30 ms. The
        // check above keeps the subtraction from wrapping.
        uint32_t slice =
            static_cast<uint32_t>(std::min<uint64_t>(dns::kWaitSliceMs, dns::kAnswerLimitMs - waited));
        auto ready = m_socket.WaitReadable(slice, m_interrupt);
        // A signalled interrupt, such as the one from CDNSThread::DestroyThread, ends the look-up
        // here, with elapsedMs still 0.
        if (ready == platform::UdpSocket::WaitResult::kInterrupted ||
            ready == platform::UdpSocket::WaitResult::kError) {
            return false;
        }
        if (ready != platform::UdpSocket::WaitResult::kReadable) {
            continue;
        }
        uint32_t from = 0;
        uint16_t fromPort = 0;
        int got = m_socket.ReceiveFrom(datagram, sizeof datagram, &from, &fromPort);
        if (got < 0) {
            continue;
        }
        const uint64_t receiveTime = platform::GetTickCount64();
        // Only the server asked may answer: a datagram from anywhere else is ignored like any stray one.
        if (from != serverAddress || fromPort != m_port) {
            continue;
        }
        auto size = static_cast<size_t>(got);
        if (!dns::IsAcceptedAnswer(datagram, size, m_queryId)) {
            continue;
        }
        dns::Answer answer;
        // Unlike a refused datagram, an accepted one that cannot be parsed ends the wait, so the
        // caller can move on to its next server.
        if (!dns::ParseAnswer(datagram, size, answer)) {
            return false;
        }
        addresses = std::move(answer.addresses);
        aliases = std::move(answer.aliases);
        elapsedMs = static_cast<uint32_t>(receiveTime - sendTime);
        return true;
    }
}
