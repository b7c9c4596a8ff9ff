/*
 * Encodes a value tree into a growing memory buffer and decodes it again from a block of bytes.
 * The writer recurses through the tree, sending tags, varints and payloads through Put into the
 * buffer, and adds up the bytes used. The reader mirrors it, advancing one shared position, and
 * tells data that ended cleanly before a value (0) from malformed data (-1). Lengths are checked
 * against the bytes left before they are used, and both directions pass a depth down to limit
 * nesting. The two free functions at the end wrap this for whole strings.
 */
#include "commonlib/core/ProtoValueStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "platform/Errors.h"

namespace {

constexpr uint32_t kGrowthStart = 524288;
constexpr uint32_t kGrowthSlack = 10;
constexpr uint32_t kEncoderCapacity = 65535;
// Each byte carries 7 bits, so 9 bytes hold 63 and a full 64-bit value needs a tenth.
constexpr int kMaxVarintBytes = 10;

uint32_t ClampSize(size_t size) {
    return static_cast<uint32_t>(std::min<size_t>(size, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

const char* ErrorCategoryName(int32_t kind) {
    // The order must match the StreamErrorKind numbers, which index this table directly.
    static const char* const kNames[] = {"ok", "sys", "crt", "user", "http", "curl", "webkit", "dp"};
    if (kind < 0 || kind >= static_cast<int32_t>(std::size(kNames))) {
        return "";
    }
    return kNames[kind];
}

// ---------------------------------------------------------------------------

IBufferStream::IBufferStream(const void* data, uint32_t size) noexcept
    : m_data(static_cast<const uint8_t*>(data)), m_size(data != nullptr ? size : 0) {}

IBufferStream::IBufferStream(std::string bytes) noexcept : m_owns(true), m_owned(std::move(bytes)) {
    // Set only after the string has been moved in, because a short string keeps its characters
    // inside the string object itself. The pointer thus refers into this stream, which fits with
    // the class not being copyable.
    m_data = reinterpret_cast<const uint8_t*>(m_owned.data());
    m_size = ClampSize(m_owned.size());
}

int32_t IBufferStream::Read(void* buffer, int32_t count) {
    // End of data is tested first, so an exhausted stream returns 0 whatever the count. With 5
    // bytes left, asking for 8 gives -1 and leaves the position alone.
    if (m_position == m_size) {
        return 0;
    }
    if (count < 0 || m_size - m_position < static_cast<uint32_t>(count)) {
        return -1;
    }
    if (count > 0) {
        std::memcpy(buffer, m_data + m_position, static_cast<size_t>(count));
        m_position += static_cast<uint32_t>(count);
    }
    return count;
}

void IBufferStream::Close() {
    m_data = nullptr;
    m_size = 0;
    m_position = 0;
    // Swapping with a temporary hands the memory over to be freed, which clear() would not
    // promise.
    std::string().swap(m_owned);
}

// ---------------------------------------------------------------------------

OBufferStream::OBufferStream(uint32_t initialCapacity) {
    if (initialCapacity > 0) {
        m_buffer.reset(new (std::nothrow) uint8_t[initialCapacity]);
        // A failed allocation is not reported here: the capacity stays 0 and the first write tries
        // again.
        m_capacity = m_buffer != nullptr ? initialCapacity : 0;
    }
}

bool OBufferStream::Reserve(uint32_t count) {
    // Summed in 64 bits so that a length near the 32-bit limit cannot wrap to a small number.
    const uint64_t needed = uint64_t{m_length} + count + kGrowthSlack;
    if (m_capacity >= needed) {
        return true;
    }
    if (needed > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    uint64_t grown = m_capacity;
    // From a capacity of 65,535 with 60,000 bytes used, adding 10,000 needs 70,010, so one
    // doubling to 131,070 is enough.
    while (grown < needed) {
        grown = grown == 0 ? kGrowthStart : grown * 2;
    }
    // Doubling may overshoot 32 bits although the needed size fits, so the result is capped; the
    // check above ensures the cap is still large enough.
    grown = std::min<uint64_t>(grown, std::numeric_limits<uint32_t>::max());
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[grown]);
    // The old buffer has not been touched yet, so what was written so far survives a failed
    // growth.
    if (bigger == nullptr) {
        return false;
    }
    if (m_length > 0) {
        std::memcpy(bigger.get(), m_buffer.get(), m_length);
    }
    m_buffer = std::move(bigger);
    m_capacity = static_cast<uint32_t>(grown);
    return true;
}

int32_t OBufferStream::Write(const void* data, int32_t count) {
    // A null pointer is accepted with a count of 0, as an empty view may supply one. The error
    // fields are set on failure but not reset by a later success.
    if (count < 0 || (data == nullptr && count > 0)) {
        errorKind = kStreamUser;
        errorCode = static_cast<int32_t>(platform::ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!Reserve(static_cast<uint32_t>(count))) {
        errorKind = kStreamSys;
        errorCode = static_cast<int32_t>(platform::ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    if (count > 0) {
        std::memcpy(m_buffer.get() + m_length, data, static_cast<size_t>(count));
        m_length += static_cast<uint32_t>(count);
    }
    return count;
}

void OBufferStream::Close() {
    m_buffer.reset();
    m_capacity = 0;
    m_length = 0;
}

void OBufferStream::Reset() {
    Close();
}

// ---------------------------------------------------------------------------

int32_t IProtoValueStream::ReadVarint(uint64_t& value) {
    if (m_position == m_size) {
        return 0;
    }
    uint64_t result = 0;
    for (int i = 0; i < kMaxVarintBytes; ++i) {
        if (static_cast<uint64_t>(m_position) + static_cast<uint64_t>(i) >= m_size) {
            return -1;
        }
        const uint8_t byte = m_data[m_position + static_cast<uint32_t>(i)];
        // The largest shift is 7 * 9 = 63, which stays within the 64-bit width.
        result |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            // The position and the output change only once the last byte is found, so a failed
            // read leaves both as they were.
            m_position += static_cast<uint32_t>(i + 1);
            value = result;
            return i + 1;
        }
    }
    return -1;
}

bool IProtoValueStream::ReadLength(uint64_t& length) {
    // A length with no byte to hold it means the data was cut off.
    return ReadVarint(length) > 0 && length <= Remaining();
}

// Does no bounds check of its own: the byte length must have passed ReadLength. A length of 5
// yields 2 units but still moves the position by 5, keeping the stream aligned with the next item.
bool IProtoValueStream::ReadUnits(uint32_t byteLength, std::u16string& out) {
    const uint32_t units = byteLength / 2;  // an odd last byte is dropped
    out.resize(units);
    const uint8_t* p = m_data + m_position;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data(), p, size_t{units} * 2);
    } else {
        for (size_t i = 0; i < units; ++i) {
            out[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        }
    }
    m_position += byteLength;
    return true;
}

int64_t IProtoValueStream::ReadValue(ProtoValue& target) {
    return ReadValueAt(target, 0);
}

int64_t IProtoValueStream::ReadValueAt(ProtoValue& target, int depth) {
    if (m_position == m_size) {
        return 0;
    }
    const uint32_t start = m_position;
    const uint8_t tag = m_data[m_position++];
    switch (tag) {
        case ProtoValue::Null:
            target.clear();
            break;
        case ProtoValue::Integer: {
            uint64_t bits = 0;
            // Once the tag is read, a missing payload is an error, so 0 counts as failure here
            // too.
            if (ReadVarint(bits) <= 0) {
                return -1;
            }
            target = ProtoValue(static_cast<int64_t>(bits));
            break;
        }
        case ProtoValue::Real: {
            uint8_t raw[8];
            if (Read(raw, sizeof(raw)) != static_cast<int32_t>(sizeof(raw))) {
                return -1;
            }
            uint64_t bits = 0;
            // The lowest byte comes first in the data, so building from raw[7] downwards gives the
            // same number on any host byte order.
            for (int i = 7; i >= 0; --i) {
                bits = (bits << 8) | raw[i];
            }
            target = ProtoValue(std::bit_cast<double>(bits));
            break;
        }
        case ProtoValue::Bytes: {
            uint64_t length = 0;
            if (!ReadLength(length)) {
                return -1;
            }
            target = ProtoValue(std::string(reinterpret_cast<const char*>(m_data + m_position), length));
            m_position += static_cast<uint32_t>(length);
            break;
        }
        case ProtoValue::String: {
            uint64_t length = 0;
            if (!ReadLength(length)) {
                return -1;
            }
            std::u16string text;
            ReadUnits(static_cast<uint32_t>(length), text);
            target = ProtoValue(std::move(text));
            break;
        }
        case ProtoValue::Array: {
            uint64_t count = 0;
            // The outermost value has depth 0, so containers at depths 0 to 127 are accepted.
            // Scalars are not limited and may sit one level deeper.
            if (depth >= kMaxProtoValueNesting || !ReadLength(count)) {
                return -1;
            }
            for (uint64_t i = 0; i < count; ++i) {
                ProtoValue element;
                const int64_t used = ReadValueAt(element, depth + 1);
                if (used < 0) {
                    return -1;
                }
                // The data ended exactly before this element. For example 05 03 01 05 00 announces
                // three elements but holds an Integer 5 and a Null; the third is filled in as
                // Null.
                if (used == 0) {
                    // The count still decides the element count: the rest are Null.
                    const uint64_t missing = count - i;
                    // The total is kept across the whole stream, so nested arrays that all break
                    // off at the end share one allowance.
                    if (m_padding + missing > m_size) {
                        return -1;
                    }
                    m_padding += missing;
                    for (; i < count; ++i) {
                        target.append(ProtoValue());
                    }
                    break;
                }
                target.append(std::move(element));
            }
            break;
        }
        case ProtoValue::Object: {
            uint64_t count = 0;
            if (depth >= kMaxProtoValueNesting || !ReadLength(count)) {
                return -1;
            }
            // Running out of data ends the loop without an error. Unlike array elements, the
            // missing members are not filled in, as they have no keys.
            for (uint64_t i = 0; i < count && m_position < m_size; ++i) {
                uint64_t keyLength = 0;
                if (!ReadLength(keyLength)) {
                    return -1;
                }
                std::u16string key;
                ReadUnits(static_cast<uint32_t>(keyLength), key);
                // A key ends at its first zero unit, though the position has already moved past
                // its full stored length.
                if (size_t nul = key.find(u'\0'); nul != std::u16string::npos) {
                    key.resize(nul);
                }
                ProtoValue member;
                const int64_t used = ReadValueAt(member, depth + 1);
                if (used < 0) {
                    return -1;
                }
                if (used == 0) {
                    break;  // cut off before the value: keep the members read so far
                }
                // If a key occurs twice, the later member replaces the earlier one.
                target[key] = std::move(member);
            }
            break;
        }
        default:
            return -1;
    }
    return static_cast<int64_t>(m_position - start);
}

// ---------------------------------------------------------------------------

bool OProtoValueStream::Put(const void* data, size_t count) {
    // Write takes a signed 32-bit count, so a larger block is refused here, before the cast could
    // change its value.
    if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        errorKind = kStreamSys;
        errorCode = static_cast<int32_t>(platform::ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    const auto n = static_cast<int32_t>(count);
    return OBufferStream::Write(data, n) == n;
}

int32_t OProtoValueStream::WriteVarint(uint64_t value) {
    uint8_t bytes[kMaxVarintBytes];
    int32_t n = 0;
    // The loop body runs at least once, so 0 is written as a single zero byte. 300 becomes AC 02:
    // the low group 2C with the continuation bit set, then 2.
    do {
        uint8_t group = value & 0x7F;
        value >>= 7;
        bytes[n++] = value != 0 ? static_cast<uint8_t>(group | 0x80) : group;
    } while (value != 0);
    return Put(bytes, static_cast<size_t>(n)) ? n : -1;
}

// The result includes the length prefix: two units give one prefix byte plus 4 bytes, so 5.
int64_t OProtoValueStream::WriteUnits(std::u16string_view units) {
    const uint64_t byteLength = uint64_t{units.size()} * 2;
    const int32_t head = WriteVarint(byteLength);
    if (head < 0) {
        return -1;
    }
    if constexpr (std::endian::native == std::endian::little) {
        if (!Put(units.data(), units.size() * 2)) {
            return -1;
        }
    } else {
        for (char16_t unit : units) {
            const uint8_t pair[2] = {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)};
            if (!Put(pair, 2)) {
                return -1;
            }
        }
    }
    return head + static_cast<int64_t>(byteLength);
}

int64_t OProtoValueStream::WriteValue(const ProtoValue& value) {
    return WriteValueAt(value, 0);
}

int64_t OProtoValueStream::WriteValueAt(const ProtoValue& value, int depth) {
    const ProtoValue::Type type = value.type();
    // Tested before the tag is written, so a refused container leaves no bytes of its own.
    // Whatever was written before it stays in the buffer, so after -1 the output is incomplete.
    if ((type == ProtoValue::Array || type == ProtoValue::Object) && depth >= kMaxProtoValueNesting) {
        return -1;
    }
    const uint8_t tag = type;
    if (!Put(&tag, 1)) {
        return -1;
    }
    int64_t total = 1;
    // Adds a partial result to the total and turns a negative one into false, so steps can be
    // joined with || and stop at the first failure.
    auto add = [&total](int64_t used) {
        if (used < 0) {
            return false;
        }
        total += used;
        return true;
    };
    switch (type) {
        case ProtoValue::Null:
            return total;
        case ProtoValue::Integer:
            // The cast keeps the bit pattern, so a negative number has its top bit set and takes
            // the full 10 varint bytes.
            return add(WriteVarint(static_cast<uint64_t>(value.integer()))) ? total : -1;
        case ProtoValue::Real: {
            uint64_t bits = std::bit_cast<uint64_t>(value.real());
            uint8_t raw[8];
            for (uint8_t& byte : raw) {
                byte = static_cast<uint8_t>(bits & 0xFF);
                bits >>= 8;
            }
            return Put(raw, sizeof(raw)) ? total + 8 : -1;
        }
        case ProtoValue::Bytes: {
            // The type was just switched on, so the pointer cannot be null here; the same holds
            // for the Array and Object cases below.
            const std::string& bytes = *value.bytes();
            if (!add(WriteVarint(bytes.size())) || !Put(bytes.data(), bytes.size())) {
                return -1;
            }
            return total + static_cast<int64_t>(bytes.size());
        }
        case ProtoValue::String:
            return add(WriteUnits(value.string())) ? total : -1;
        case ProtoValue::Array: {
            const ProtoValue::ArrayType& array = *value.arrayIf();
            if (!add(WriteVarint(array.size()))) {
                return -1;
            }
            for (const ProtoValue& element : array) {
                if (!add(WriteValueAt(element, depth + 1))) {
                    return -1;
                }
            }
            return total;
        }
        case ProtoValue::Object: {
            const ProtoValue::ObjectType& object = *value.objectIf();
            if (!add(WriteVarint(object.size()))) {
                return -1;
            }
            // The map iterates in key order, so the order in which members were inserted does not
            // affect the output.
            for (const auto& [key, member] : object) {
                if (!add(WriteUnits(key)) || !add(WriteValueAt(member, depth + 1))) {
                    return -1;
                }
            }
            return total;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------

bool SerializeProtoValue(const ProtoValue& value, std::string& output) {
    OProtoValueStream stream(kEncoderCapacity);
    if (stream.WriteValue(value) <= 0) {
        return false;
    }
    // The output is replaced only after success; a failed call leaves the caller's string
    // unchanged.
    output.assign(stream.View());
    return true;
}

bool ParseProtoValue(ProtoValue& target, std::string_view input) {
    if (input.size() > std::numeric_limits<uint32_t>::max()) {
        return false;  // beyond what a 32-bit stream can address
    }
    IProtoValueStream stream(input.data(), static_cast<uint32_t>(input.size()));
    // Empty input gives 0 and so false, with the target untouched. Decoding stops after one value,
    // and bytes behind it are not looked at.
    return stream.ReadValue(target) > 0;
}
