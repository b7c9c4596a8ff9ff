#pragma once
// The bridge between JsonCpp and ProtoValue. JSON text is UTF-8 on the wire
// and in files; ProtoValue strings are UTF-16, converted here.

#include <string>
#include <string_view>

#include "commonlib/core/ProtoValue.h"

namespace Json {
class Value;
}

// Adds the JSON value to the target, which is meant to be Null: elements are
// appended and members stored into whatever it holds. Booleans become Integer
// 0 or 1; unsigned integers above 2^63 - 1 wrap to negative; an empty array or
// object adds nothing. Always true.
bool JsonToProtoValue(const Json::Value& json, ProtoValue& target);
// The output starts as JSON null. A Bytes value cannot be converted (false); inside
// an Array or Object it becomes null in its place. An empty Array or Object gives null.
bool ProtoValueToJson(const ProtoValue& value, Json::Value& output);

// Parse failures are logged with the input and the reader's messages; the target
// is then left unchanged.
bool ParseJsonText(std::u16string_view text, ProtoValue& target);
bool ParseJsonBytes(std::string_view utf8, ProtoValue& target);
// Indented JSON with a final line break; false (output unchanged) when the value cannot be written.
bool WriteJsonText(const ProtoValue& value, std::u16string& output);
