#include "commonlib/core/ProtoValue.h"

namespace {

[[noreturn]] void Raise(int32_t code, const char16_t* message, int32_t line) {
    throw ProtoValueException(code, message, line);
}

}  // namespace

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
            data_.emplace<Integer>(0);
            break;
        case Real:
            data_.emplace<Real>(0.0);
            break;
        case Bytes:
            data_.emplace<Bytes>();
            break;
        case String:
            data_.emplace<String>();
            break;
        case Array:
            data_.emplace<Array>();
            break;
        case Object:
            data_.emplace<Object>();
            break;
        case Null:
        default:
            break;
    }
}

ProtoValue::ProtoValue(const char16_t* value) {
    if (value != nullptr) {
        data_.emplace<String>(value);
    } else {
        data_.emplace<String>();
    }
}

ProtoValue::ProtoValue(const char16_t* value, size_t count) {
    if (value != nullptr) {
        data_.emplace<String>(value, count);
    } else {
        data_.emplace<String>();
    }
}

ProtoValue::ProtoValue(const void* data, size_t length) {
    if (data != nullptr) {
        data_.emplace<Bytes>(static_cast<const char*>(data), length);
    } else {
        data_.emplace<Bytes>();
    }
}

ProtoValue& ProtoValue::operator=(const ProtoValue& other) {
    ProtoValue copy(other);
    swap(copy);
    return *this;
}

ProtoValue& ProtoValue::operator=(ProtoValue&& other) noexcept {
    // Take the source out first: it may live inside the tree that the swap releases.
    ProtoValue taken(std::move(other));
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
    if (isNull()) {
        data_.emplace<Array>();
    }
    ArrayType* array = std::get_if<Array>(&data_);
    if (array == nullptr || index < 0 || static_cast<size_t>(index) > array->size()) {
        Raise(ProtoValueException::kIndex, u"ProtoValue operator[int] out of range", __LINE__);
    }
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
    if (!isNull() && type() != Array) {
        Raise(ProtoValueException::kIndex, u"ProtoValue operator[int] out of range", __LINE__);
    }
    ProtoValue taken(std::move(value));
    ProtoValue& slot = (*this)[static_cast<int>(size())];
    slot.swap(taken);
    return slot;
}

ProtoValue& ProtoValue::operator[](std::u16string_view key) {
    if (isNull()) {
        data_.emplace<Object>();
    }
    ObjectType* object = std::get_if<Object>(&data_);
    if (object == nullptr) {
        Raise(ProtoValueException::kKey, u"ProtoValue operator[string] wrong type", __LINE__);
    }
    auto it = object->lower_bound(key);
    if (it == object->end() || it->first != key) {
        it = object->emplace_hint(it, std::u16string(key), ProtoValue());
    }
    return it->second;
}

const ProtoValue& ProtoValue::get(std::u16string_view key) const {
    if (const ObjectType* object = objectIf()) {
        auto it = object->find(key);
        if (it != object->end()) {
            return it->second;
        }
    }
    return SharedNull();
}

bool ProtoValue::has(std::u16string_view key) const {
    const ObjectType* object = objectIf();
    return object != nullptr && object->find(key) != object->end();
}

const int64_t& ProtoValue::integer() const {
    if (const int64_t* value = std::get_if<Integer>(&data_)) {
        return *value;
    }
    if (isNull()) {
        return SharedInteger();
    }
    Raise(ProtoValueException::kType, u"ProtoValue::integer wrong type", __LINE__);
}

const double& ProtoValue::real() const {
    if (const double* value = std::get_if<Real>(&data_)) {
        return *value;
    }
    if (isNull()) {
        return SharedReal();
    }
    Raise(ProtoValueException::kType, u"ProtoValue::real wrong type", __LINE__);
}

const std::u16string& ProtoValue::string() const {
    if (const std::u16string* value = std::get_if<String>(&data_)) {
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
    return ProtoIteratorBase::SharedEnd();
}

// ---------------------------------------------------------------------------

ProtoIteratorBase::ProtoIteratorBase() noexcept : value_(&ProtoValue::SharedNull()) {}

ProtoIteratorBase::ProtoIteratorBase(const ProtoValue& value) : value_(&value) {
    if (value.arrayIf() != nullptr) {
        position_ = size_t{0};
    } else if (const ProtoValue::ObjectType* object = value.objectIf()) {
        position_ = object->begin();
    } else if (!value.isNull()) {
        position_ = OnValue{};
    }
}

const ProtoIteratorBase& ProtoIteratorBase::SharedEnd() {
    static const ProtoIteratorBase end;
    return end;
}

bool ProtoIteratorBase::atEnd() const {
    if (value_ == nullptr || value_->isNull() || std::holds_alternative<std::monostate>(position_)) {
        return true;
    }
    if (const ProtoValue::ArrayType* array = value_->arrayIf()) {
        const size_t* index = std::get_if<size_t>(&position_);
        return index == nullptr || *index >= array->size();
    }
    if (const ProtoValue::ObjectType* object = value_->objectIf()) {
        const auto* it = std::get_if<ProtoValue::ObjectType::const_iterator>(&position_);
        return it == nullptr || *it == object->end();
    }
    return false;
}

void ProtoIteratorBase::next() {
    if (atEnd()) {
        return;
    }
    if (size_t* index = std::get_if<size_t>(&position_)) {
        ++*index;
    } else if (auto* it = std::get_if<ProtoValue::ObjectType::const_iterator>(&position_)) {
        ++*it;
    } else {
        position_ = std::monostate{};
    }
}

const ProtoValue& ProtoIteratorBase::value() const {
    if (atEnd()) {
        return ProtoValue::SharedNull();
    }
    if (const size_t* index = std::get_if<size_t>(&position_)) {
        return (*value_->arrayIf())[*index];
    }
    if (const auto* it = std::get_if<ProtoValue::ObjectType::const_iterator>(&position_)) {
        return (*it)->second;
    }
    return *value_;
}

std::u16string ProtoIteratorBase::key() const {
    if (atEnd()) {
        return {};
    }
    const auto* it = std::get_if<ProtoValue::ObjectType::const_iterator>(&position_);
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
    if (a.value_->type() != b.value_->type()) {
        return false;
    }
    using ObjectPos = ProtoValue::ObjectType::const_iterator;
    if (const auto* ia = std::get_if<ObjectPos>(&a.position_)) {
        // Positions of different maps are not comparable; their members differ anyway.
        return a.value_ == b.value_ && *ia == std::get<ObjectPos>(b.position_);
    }
    return a.position_ == b.position_;
}
