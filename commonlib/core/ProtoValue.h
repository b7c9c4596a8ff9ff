#pragma once
// The system's one dynamic value: null, 64-bit integer, double, byte string,
// UTF-16 string, array or object. Plain value semantics: copies are deep, moves
// are cheap, destroying a value frees its whole tree.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commonlib/core/ExceptionImpl.h"

// Raised on misuse of a ProtoValue; located in "core\ProtoValue" at the raising line.
class ProtoValueException : public IException {
public:
    enum : int32_t { kIndex = 1, kKey = 2, kType = 3, kIteratorKey = 4 };

    ProtoValueException(int32_t errorCode, std::u16string errorMessage, int32_t line)
        : IException(errorCode, std::move(errorMessage)) {
        SetSource("core\\ProtoValue", line);
    }
};

class ProtoIteratorBase;

class ProtoValue {
public:
    // The numbers are stored by the binary encoding and must never change.
    enum Type : uint8_t { Null = 0, Integer = 1, Real = 2, Bytes = 3, String = 4, Array = 5, Object = 6 };

    using ArrayType = std::vector<ProtoValue>;
    // Keys ordered by their UTF-16 code units as unsigned numbers; a prefix sorts first.
    using ObjectType = std::map<std::u16string, ProtoValue, std::less<>>;

    ProtoValue() noexcept = default;
    // The empty value of a type: 0, 0.0, an empty string, array or object.
    ProtoValue(Type type);  // NOLINT(google-explicit-constructor)
    // Booleans become Integer 0 or 1: there is no boolean type.
    template <std::integral T>
    ProtoValue(T value) noexcept  // NOLINT(google-explicit-constructor)
        : m_data(std::in_place_index<Integer>, static_cast<int64_t>(value)) {}
    ProtoValue(double value) noexcept : m_data(std::in_place_index<Real>, value) {}  // NOLINT
    ProtoValue(std::u16string value) noexcept  // NOLINT(google-explicit-constructor)
        : m_data(std::in_place_index<String>, std::move(value)) {}
    ProtoValue(std::u16string_view value)  // NOLINT(google-explicit-constructor)
        : m_data(std::in_place_index<String>, value) {}
    ProtoValue(const char16_t* value);  // NOLINT(google-explicit-constructor)
    ProtoValue(const char16_t* value, size_t count);
    // A std::string is a byte string, never text.
    ProtoValue(std::string bytes) noexcept  // NOLINT(google-explicit-constructor)
        : m_data(std::in_place_index<Bytes>, std::move(bytes)) {}
    ProtoValue(const void* data, size_t length);
    // Narrow text is ambiguous (bytes or text?); say which with std::string or u"...".
    ProtoValue(const char*) = delete;

    ProtoValue(const ProtoValue&) = default;
    ProtoValue(ProtoValue&&) noexcept = default;
    // Copy first, then swap, so a value may be assigned one of its own descendants.
    ProtoValue& operator=(const ProtoValue& other);
    ProtoValue& operator=(ProtoValue&& other) noexcept;
    ~ProtoValue() = default;

    void swap(ProtoValue& other) noexcept { m_data.swap(other.m_data); }
    friend void swap(ProtoValue& a, ProtoValue& b) noexcept { a.swap(b); }

    void clear() noexcept { m_data.emplace<Null>(); }  // NOLINT(bugprone-exception-escape)
    Type type() const noexcept { return static_cast<Type>(m_data.index()); }
    bool isNull() const noexcept { return m_data.index() == Null; }

    // Elements of an Array, members of an Object; 0 for every other type.
    size_t size() const noexcept;

    // Null becomes an empty Array first. An index equal to the size appends a Null.
    // A larger or negative index, or a value of another type, throws code 1.
    ProtoValue& operator[](int index);
    // Read-only: an existing element of an Array, else throws code 1 (Null included).
    const ProtoValue& operator[](int index) const;
    // Stores a copy at index size(): on Null or Array only, else throws code 1.
    ProtoValue& append(const ProtoValue& value);
    ProtoValue& append(ProtoValue&& value);

    // Null becomes an empty Object first; a missing member is inserted as Null.
    // Any other type throws code 2.
    ProtoValue& operator[](std::u16string_view key);
    // The member, or the shared Null when there is none or this is no Object. Never inserts.
    const ProtoValue& get(std::u16string_view key) const;
    bool has(std::u16string_view key) const;

    // Typed reads. Null gives the shared 0, 0.0 or empty string; any other
    // type throws code 3. There is no conversion between types.
    const int64_t& integer() const;
    const double& real() const;
    const std::u16string& string() const;
    const char16_t* c_str() const { return string().c_str(); }
    // The byte string of a Bytes value, else nullptr.
    const std::string* bytes() const noexcept { return std::get_if<Bytes>(&m_data); }

    // Iteration: see ProtoIteratorBase. end() is a copy of the shared end iterator.
    ProtoIteratorBase begin() const;
    ProtoIteratorBase end() const;

    // Deep comparison: same type and equal payloads (a NaN equals nothing).
    friend bool operator==(const ProtoValue& a, const ProtoValue& b) { return a.m_data == b.m_data; }

    // The process-wide constants returned for Null and missing members.
    static const ProtoValue& SharedNull();
    static const int64_t& SharedInteger();
    static const double& SharedReal();
    static const std::u16string& SharedString();

private:
    friend class ProtoIteratorBase;
    friend class OProtoValueStream;

    const ArrayType* arrayIf() const noexcept { return std::get_if<Array>(&m_data); }
    const ObjectType* objectIf() const noexcept { return std::get_if<Object>(&m_data); }

    // Alternatives in tag order: the variant's index is the type tag.
    std::variant<std::monostate, int64_t, double, std::string, std::u16string, ArrayType, ObjectType> m_data;
};

static_assert(std::is_nothrow_move_constructible_v<ProtoValue>);
static_assert(std::is_nothrow_move_assignable_v<ProtoValue>);

// Walks an Array's elements, an Object's members in key order, or a single
// scalar value once. Changing the container while walking it invalidates the walk.
class ProtoIteratorBase {
public:
    // The end iterator: the shared Null with no position.
    ProtoIteratorBase() noexcept;
    // Positioned on the first element or member; on a scalar, on the value itself.
    explicit ProtoIteratorBase(const ProtoValue& value);

    bool atEnd() const;
    void next();
    // The current element, member value or scalar; the shared Null at end.
    const ProtoValue& value() const;
    // A copy of the current member's key; empty at end. Throws code 4 on a non-object.
    std::u16string key() const;

    // Equal when both are at end, or when both walk the same type at the same position.
    friend bool operator==(const ProtoIteratorBase& a, const ProtoIteratorBase& b);

    // Range-for support.
    const ProtoValue& operator*() const { return value(); }
    ProtoIteratorBase& operator++() {
        next();
        return *this;
    }

    static const ProtoIteratorBase& SharedEnd();

private:
    struct OnValue {
        bool operator==(const OnValue&) const = default;
    };
    using Position = std::variant<std::monostate, OnValue, size_t, ProtoValue::ObjectType::const_iterator>;

    const ProtoValue* m_value;
    Position m_position;
};
