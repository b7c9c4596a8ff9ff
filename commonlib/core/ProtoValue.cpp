/*
 * Builds, changes and walks a dynamic value whose variant alternative doubles as its type tag.
 * Writes go through the non-const index operators, which turn a Null into an Array or Object on
 * first use, and append is built on the integer one. Reads never change the value: a missing
 * member or a Null read as a scalar yields a reference to a function-local static constant, while
 * a wrong type throws through one helper. An iterator holds a pointer to the walked value plus a
 * position whose kind follows the value's type, so the value must outlive the walk.
 */
#include "commonlib/core/ProtoValue.h"

namespace {

// Being noreturn, it lets the typed reads end in a call to it with no return statement after. The
// line is passed in because __LINE__ expanded here would be the same for every caller.
[[noreturn]] void Raise(int32_t code, const char16_t* message, int32_t line) {
    throw ProtoValueException(code, message, line);
}

}  // namespace

// The static is built on first call, so it is usable even from the initializers of other statics.
// Callers get a reference that stays valid after the call.
const ProtoValue& ProtoValue::SharedNull() {
    static const ProtoValue value;
    return value;
}

const int64_t& ProtoValue::SharedInteger() {
    static const int64_t value = 0;
    return value;
}

const double& ProtoValue::SharedReal() {
    static const double value = 0.0;
    return value;
}

const std::u16string& ProtoValue::SharedString() {
    static const std::u16string value;
    return value;
}

ProtoValue::ProtoValue(Type type) {
    switch (type) {
        case Integer:
            m_data.emplace<Integer>(0);
            break;
        case Real:
            m_data.emplace<Real>(0.0);
            break;
        case Bytes:
            m_data.emplace<Bytes>();
            break;
        case String:
            m_data.emplace<String>();
            break;
        case Array:
            m_data.emplace<Array>();
            break;
        case Object:
            m_data.emplace<Object>();
            break;
        case Null:
        // The variant already starts out in its Null alternative, so nothing is stored here.
        default:
            break;
    }
}

ProtoValue::ProtoValue(const char16_t* value) {
    if (value != nullptr) {
        m_data.emplace<String>(value);
    } else {
        // A null pointer gives an empty String, not a Null, so type() reports String for any
        // pointer.
        m_data.emplace<String>();
    }
}

ProtoValue::ProtoValue(const char16_t* value, size_t count) {
    if (value != nullptr) {
        // The count decides the length, so zero units inside the range are kept, unlike in the
        // constructor above, which stops at the first one.
        m_data.emplace<String>(value, count);
    } else {
        m_data.emplace<String>();
    }
}

ProtoValue::ProtoValue(const void* data, size_t length) {
    if (data != nullptr) {
        m_data.emplace<Bytes>(static_cast<const char*>(data), length);
    } else {
        m_data.emplace<Bytes>();
    }
}

ProtoValue& ProtoValue::operator=(const ProtoValue& other) {
    // If copying throws, this value is still untouched. After the swap the old tree sits in the
    // local and is freed on return.
    ProtoValue copy(other);
    swap(copy);
    return *this;
}

ProtoValue& ProtoValue::operator=(ProtoValue&& other) noexcept {
    // Take the source out first: it may live inside the tree that the swap releases.
    ProtoValue taken(std::move(other));
    // Self-assignment works too: the content moves into the local and is swapped straight back.
    swap(taken);
    return *this;
}

size_t ProtoValue::size() const noexcept {
    if (const ArrayType* array = arrayIf()) {
        return array->size();
    }
    if (const ObjectType* object = objectIf()) {
        return object->size();
    }
    return 0;
}

ProtoValue& ProtoValue::operator[](int index) {
    // This runs before the index check, so a Null given index 3 throws but is an empty Array
    // afterwards.
    if (isNull()) {
        m_data.emplace<Array>();
    }
    ArrayType* array = std::get_if<Array>(&m_data);
    if (array == nullptr || index < 0 || static_cast<size_t>(index) > array->size()) {
        Raise(ProtoValueException::kIndex, u"ProtoValue operator[int] out of range", __LINE__);
    }
    // With three elements, 0 to 2 return existing ones, 3 appends and 4 has already thrown. Growth
    // may move the elements, so references obtained earlier must not be used after an append.
    if (static_cast<size_t>(index) == array->size()) {
        return array->emplace_back();
    }
    return (*array)[static_cast<size_t>(index)];
}

const ProtoValue& ProtoValue::operator[](int index) const {
    const ArrayType* array = arrayIf();
    if (array == nullptr || index < 0 || static_cast<size_t>(index) >= array->size()) {
        Raise(ProtoValueException::kIndex, u"ProtoValue operator[int] out of range", __LINE__);
    }
    return (*array)[static_cast<size_t>(index)];
}

ProtoValue& ProtoValue::append(const ProtoValue& value) {
    // Copied before indexing: the value may be an element that the growth moves.
    return append(ProtoValue(value));
}

ProtoValue& ProtoValue::append(ProtoValue&& value) {
    // Checked before the value is moved out, so the caller's value is still intact when this
    // throws.
    if (!isNull() && type() != Array) {
        Raise(ProtoValueException::kIndex, u"ProtoValue operator[int] out of range", __LINE__);
    }
    // Taken out before the array grows, since the value may itself be an element that growth
    // relocates.
    ProtoValue taken(std::move(value));
    // The index equals the size, so this adds a Null slot; for a Null value size() is 0, and index
    // 0 creates the Array as well.
    ProtoValue& slot = (*this)[static_cast<int>(size())];
    slot.swap(taken);
    return slot;
}

ProtoValue& ProtoValue::operator[](std::u16string_view key) {
    if (isNull()) {
        m_data.emplace<Object>();
    }
    ObjectType* object = std::get_if<Object>(&m_data);
    if (object == nullptr) {
        Raise(ProtoValueException::kKey, u"ProtoValue operator[string] wrong type", __LINE__);
    }
    // Finds the key or the place where it belongs. The same position then serves as the insertion
    // hint, so the map is searched once, and a key string is allocated only when a member is
    // added.
    auto it = object->lower_bound(key);
    if (it == object->end() || it->first != key) {
        it = object->emplace_hint(it, std::u16string(key), ProtoValue());
    }
    return it->second;
}

// Because a miss returns the shared Null, and get on a Null misses again, calls can be chained
// through absent levels without checks.
const ProtoValue& ProtoValue::get(std::u16string_view key) const {
    if (const ObjectType* object = objectIf()) {
        auto it = object->find(key);
        if (it != object->end()) {
            return it->second;
        }
    }
    return SharedNull();
}

// Tells a member stored as Null from an absent one, which get cannot.
bool ProtoValue::has(std::u16string_view key) const {
    const ObjectType* object = objectIf();
    return object != nullptr && object->find(key) != object->end();
}

const int64_t& ProtoValue::integer() const {
    if (const int64_t* value = std::get_if<Integer>(&m_data)) {
        return *value;
    }
    if (isNull()) {
        return SharedInteger();
    }
    Raise(ProtoValueException::kType, u"ProtoValue::integer wrong type", __LINE__);
}

const double& ProtoValue::real() const {
    if (const double* value = std::get_if<Real>(&m_data)) {
        return *value;
    }
    if (isNull()) {
        return SharedReal();
    }
    Raise(ProtoValueException::kType, u"ProtoValue::real wrong type", __LINE__);
}

const std::u16string& ProtoValue::string() const {
    if (const std::u16string* value = std::get_if<String>(&m_data)) {
        return *value;
    }
    if (isNull()) {
        return SharedString();
    }
    Raise(ProtoValueException::kType, u"ProtoValue::string wrong type", __LINE__);
}

ProtoIteratorBase ProtoValue::begin() const {
    return ProtoIteratorBase(*this);
}

ProtoIteratorBase ProtoValue::end() const {
    // One end serves every value, because the comparison treats all finished iterators as equal.
    return ProtoIteratorBase::SharedEnd();
}

// ---------------------------------------------------------------------------

ProtoIteratorBase::ProtoIteratorBase() noexcept : m_value(&ProtoValue::SharedNull()) {}

// The position kind chosen here steers every other method: an index for an Array, a map iterator
// for an Object, a marker for a scalar. A Null keeps the empty position and is therefore at end
// from the start.
ProtoIteratorBase::ProtoIteratorBase(const ProtoValue& value) : m_value(&value) {
    if (value.arrayIf() != nullptr) {
        m_position = size_t{0};
    } else if (const ProtoValue::ObjectType* object = value.objectIf()) {
        m_position = object->begin();
    } else if (!value.isNull()) {
        m_position = OnValue{};
    }
}

const ProtoIteratorBase& ProtoIteratorBase::SharedEnd() {
    static const ProtoIteratorBase end;
    return end;
}

bool ProtoIteratorBase::atEnd() const {
    if (m_value == nullptr || m_value->isNull() || std::holds_alternative<std::monostate>(m_position)) {
        return true;
    }
    if (const ProtoValue::ArrayType* array = m_value->arrayIf()) {
        const size_t* index = std::get_if<size_t>(&m_position);
        return index == nullptr || *index >= array->size();
    }
    if (const ProtoValue::ObjectType* object = m_value->objectIf()) {
        const auto* it = std::get_if<ProtoValue::ObjectType::const_iterator>(&m_position);
        return it == nullptr || *it == object->end();
    }
    // Only a scalar that has not been stepped over gets this far.
    return false;
}

void ProtoIteratorBase::next() {
    if (atEnd()) {
        return;
    }
    if (size_t* index = std::get_if<size_t>(&m_position)) {
        ++*index;
    } else if (auto* it = std::get_if<ProtoValue::ObjectType::const_iterator>(&m_position)) {
        ++*it;
    } else {
        // A scalar is visited once: dropping the marker makes atEnd() true.
        m_position = std::monostate{};
    }
}

const ProtoValue& ProtoIteratorBase::value() const {
    if (atEnd()) {
        return ProtoValue::SharedNull();
    }
    if (const size_t* index = std::get_if<size_t>(&m_position)) {
        return (*m_value->arrayIf())[*index];
    }
    if (const auto* it = std::get_if<ProtoValue::ObjectType::const_iterator>(&m_position)) {
        return (*it)->second;
    }
    return *m_value;
}

std::u16string ProtoIteratorBase::key() const {
    // Tested before the type, so a Null or a finished Array walk gives an empty key, while an
    // unfinished Array or scalar walk throws.
    if (atEnd()) {
        return {};
    }
    const auto* it = std::get_if<ProtoValue::ObjectType::const_iterator>(&m_position);
    if (it == nullptr) {
        throw ProtoValueException(ProtoValueException::kIteratorKey, u"ProtoIteratorBase::key() wrong type ",
                                  __LINE__);
    }
    return (*it)->first;
}

bool operator==(const ProtoIteratorBase& a, const ProtoIteratorBase& b) {
    bool aEnd = a.atEnd();
    bool bEnd = b.atEnd();
    if (aEnd || bEnd) {
        return aEnd && bEnd;
    }
    if (a.m_value->type() != b.m_value->type()) {
        return false;
    }
    using ObjectPos = ProtoValue::ObjectType::const_iterator;
    if (const auto* ia = std::get_if<ObjectPos>(&a.m_position)) {
        // Positions of different maps are not comparable; their members differ anyway.
        return a.m_value == b.m_value && *ia == std::get<ObjectPos>(b.m_position);
    }
    // Only type and position count: index 2 of one Array equals index 2 of another.
    return a.m_position == b.m_position;
}
