#include "commonlib/util/ProtoValueJsonConvertor.h"

#include <json/json.h>

#include <stdexcept>

#include "commonlib/logger/Logger.h"
#include "commonlib/util/Encoding.h"

bool JsonToProtoValue(const Json::Value& json, ProtoValue& target) {
    switch (json.type()) {
        case Json::nullValue:
            target.clear();
            break;
        case Json::intValue:
            target = ProtoValue(static_cast<int64_t>(json.asInt64()));
            break;
        case Json::uintValue:
            target = ProtoValue(static_cast<int64_t>(json.asUInt64()));
            break;
        case Json::realValue:
            target = ProtoValue(json.asDouble());
            break;
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            json.getString(&begin, &end);
            target = ProtoValue(begin != nullptr
                                    ? FromUtf8(std::string_view(begin, static_cast<size_t>(end - begin)))
                                    : std::u16string());
            break;
        }
        case Json::booleanValue:
            target = ProtoValue(json.asBool() ? 1 : 0);
            break;
        case Json::arrayValue:
            for (const Json::Value& element : json) {
                ProtoValue converted;
                JsonToProtoValue(element, converted);
                target.append(std::move(converted));
            }
            break;
        case Json::objectValue:
            for (auto it = json.begin(); it != json.end(); ++it) {
                ProtoValue converted;
                JsonToProtoValue(*it, converted);
                target[FromUtf8(it.name())] = std::move(converted);
            }
            break;
    }
    return true;
}

bool ProtoValueToJson(const ProtoValue& value, Json::Value& output) {
    output = Json::Value();
    switch (value.type()) {
        case ProtoValue::Null:
            return true;
        case ProtoValue::Integer:
            output = Json::Value(static_cast<Json::Int64>(value.integer()));
            return true;
        case ProtoValue::Real:
            output = Json::Value(value.real());
            return true;
        case ProtoValue::String:
            output = Json::Value(ToUtf8(value.string()));
            return true;
        case ProtoValue::Array:
            for (const ProtoValue& element : value) {
                // A failed element stays null where it stands.
                ProtoValueToJson(element, output.append(Json::Value()));
            }
            return true;
        case ProtoValue::Object:
            for (auto it = value.begin(); !it.atEnd(); it.next()) {
                ProtoValueToJson(it.value(), output[ToUtf8(it.key())]);
            }
            return true;
        case ProtoValue::Bytes:
            return false;
    }
    return false;
}

namespace {

// True with the root on success; false with the reader's messages otherwise.
bool ReadJson(std::string_view utf8, Json::Value& root, std::u16string& errors) {
    Json::Reader reader;
    try {
        if (reader.parse(utf8.data(), utf8.data() + utf8.size(), root, true)) {
            return true;
        }
        errors = FromAnsi(reader.getFormattedErrorMessages());
    } catch (const std::exception& e) {
        // The reader throws past its nesting limit instead of reporting an error.
        errors = FromAnsi(e.what());
    }
    return false;
}

void LogParseFailure(std::u16string_view text, const std::u16string& errors) {
    LogEvent(LOG_ERRO, __LINE__, u"util\\ProtoValueJsonConvertor",
             u"解析 AddGameInvite json失败，data:%s error:%s", text, errors);
}

}  // namespace

bool ParseJsonText(std::u16string_view text, ProtoValue& target) {
    Json::Value root;
    std::u16string errors;
    if (!ReadJson(ToUtf8(text), root, errors)) {
        LogParseFailure(text, errors);
        return false;
    }
    return JsonToProtoValue(root, target);
}

bool ParseJsonBytes(std::string_view utf8, ProtoValue& target) {
    Json::Value root;
    std::u16string errors;
    if (!ReadJson(utf8, root, errors)) {
        LogParseFailure(FromUtf8(utf8), errors);
        return false;
    }
    return JsonToProtoValue(root, target);
}

bool WriteJsonText(const ProtoValue& value, std::u16string& output) {
    Json::Value json;
    if (!ProtoValueToJson(value, json)) {
        return false;
    }
    output = FromUtf8(json.toStyledString());
    return true;
}
