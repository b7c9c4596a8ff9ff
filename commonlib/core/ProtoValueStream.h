#pragma once
// Byte streams and the compact binary encoding of a ProtoValue, which is also
// the format of the download meta file: it must stay readable by every later version.
//
// Encoding: one tag byte (the ProtoValue type number), then the payload:
//   Integer  varint of the 64-bit two's-complement pattern (no zig-zag)
//   Real     8 bytes IEEE-754, little-endian
//   Bytes    varint byte length, the bytes
//   String   varint byte length (2 x units), UTF-16LE units
//   Array    varint count, the elements
//   Object   varint count, then per member in key order: key (as String payload), value
// Varints are base-128, least significant group first, at most 10 bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "commonlib/core/ProtoValue.h"

class IBaseStream {
public:
    virtual ~IBaseStream() = default;
    // count bytes, 0 when no data is left, -1 (and nothing read) when fewer than count remain.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual uint64_t GetSize() = 0;
    virtual void Close() = 0;
};

// Error kinds of an output stream, indexes of ErrorCategoryName.
enum StreamErrorKind : int32_t {
    kStreamOk = 0,
    kStreamSys = 1,
    kStreamCrt = 2,
    kStreamUser = 3,
    kStreamHttp = 4,
    kStreamCurl = 5,
    kStreamWebkit = 6,
    kStreamDp = 7,
};
// "ok", "sys", "crt", "user", "http", "curl", "webkit", "dp"; "" for any other kind.
const char* ErrorCategoryName(int32_t kind);

class OBaseStream {
public:
    virtual ~OBaseStream() = default;
    // count, or a negative value with the error fields set.
    virtual int32_t Write(const void* data, int32_t count) = 0;
    virtual void Close() = 0;
    // Discards what was written so far.
    virtual void Reset() = 0;

    int32_t errorCode = 0;  // the last error, e.g. a system error number
    int32_t errorKind = 0;  // a StreamErrorKind
};

// Reads from a block of bytes, either borrowed or owned.
class IBufferStream : public IBaseStream {
public:
    IBufferStream() = default;
    // Borrows the bytes; they must outlive the stream (or its Close).
    IBufferStream(const void* data, uint32_t size) noexcept;
    // Owns the bytes.
    explicit IBufferStream(std::string bytes) noexcept;
    ~IBufferStream() override = default;
    IBufferStream(const IBufferStream&) = delete;
    IBufferStream& operator=(const IBufferStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    uint64_t GetSize() override { return m_size; }
    void Close() override;

    uint32_t Position() const { return m_position; }
    uint32_t Remaining() const { return m_size - m_position; }
    bool Owns() const { return m_owns; }

protected:
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_position = 0;

private:
    bool m_owns = false;
    std::string m_owned;
};

// Appends to a growing buffer. Growth: while capacity < length + count + 10 the
// capacity doubles, starting at 524,288 bytes from an empty buffer.
class OBufferStream : public OBaseStream {
public:
    explicit OBufferStream(uint32_t initialCapacity = 0);
    ~OBufferStream() override = default;
    OBufferStream(const OBufferStream&) = delete;
    OBufferStream& operator=(const OBufferStream&) = delete;

    // Fails (kind "sys", ERROR_NOT_ENOUGH_MEMORY) only when the 32-bit capacity
    // cannot hold the data, and (kind "user", ERROR_INVALID_PARAMETER) for a negative count.
    int32_t Write(const void* data, int32_t count) override;
    // Both free the buffer; capacity and length become 0.
    void Close() override;
    void Reset() override;

    const uint8_t* Data() const { return m_buffer.get(); }
    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }
    std::string_view View() const { return {reinterpret_cast<const char*>(m_buffer.get()), m_length}; }

protected:
    // Makes room for count more bytes; false when the capacity cannot grow that far.
    bool Reserve(uint32_t count);

    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
};

// Containers nested deeper than this are refused by the reader and the writer
// alike, so that whatever is written can be read back, and no input can exhaust the stack.
inline constexpr int kMaxProtoValueNesting = 128;

class IProtoValueStream : public IBufferStream {
public:
    using IBufferStream::IBufferStream;

    // Bytes used; 0 when no byte is left; -1 when it would need an 11th byte or the data ends inside it.
    int32_t ReadVarint(uint64_t& value);
    // Bytes used; 0 when no data is left at the start (target unchanged); -1 when malformed
    // (the target may then hold what was read before the fault).
    int64_t ReadValue(ProtoValue& target);

private:
    int64_t ReadValueAt(ProtoValue& target, int depth);
    bool ReadUnits(uint32_t byteLength, std::u16string& out);
    bool ReadLength(uint64_t& length);

    // Null elements added for an array cut short by the end of the data; together
    // they may not outnumber the input's bytes (a nested cut would multiply them).
    uint64_t m_padding = 0;
};

class OProtoValueStream : public OBufferStream {
public:
    using OBufferStream::OBufferStream;

    int32_t WriteVarint(uint64_t value);
    // Total bytes written, or -1 (a tree nested beyond kMaxProtoValueNesting, or a full buffer).
    int64_t WriteValue(const ProtoValue& value);

private:
    int64_t WriteValueAt(const ProtoValue& value, int depth);
    int64_t WriteUnits(std::u16string_view units);
    bool Put(const void* data, size_t count);
};

// Encodes the value; false when nothing could be written.
bool SerializeProtoValue(const ProtoValue& value, std::string& output);
// Decodes one value from the bytes (borrowed, not copied) into the target; true when at
// least one byte was used and the data was well formed.
bool ParseProtoValue(ProtoValue& target, std::string_view input);
