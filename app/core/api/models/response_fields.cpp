#include "core/api/models/response_fields.h"
#include <nlohmann/json.hpp>

namespace velmora::jsonfields {
namespace {
[[noreturn]] void wrongKind(const char *key, const char *expected) {
    throw std::invalid_argument(std::string("\"") + key + "\" is not " + expected);
}

const json *member(const json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
} // namespace

const json &requireObject(const json &value, const char *what) {
    if (!value.is_object())
        throw std::invalid_argument(std::string(what) + " is not a JSON object");
    return value;
}

json parseObject(const QString &text) {
    json document = json::parse(text.toStdString(), nullptr, false);
    if (document.is_discarded())
        throw std::invalid_argument("the answer is not JSON");
    return requireObject(document, "the answer");
}

std::optional<QString> text(const json &object, const char *key) {
    const json *value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        wrongKind(key, "text");
    return QString::fromStdString(value->get<std::string>());
}

std::optional<qint64> integer(const json &object, const char *key) {
    const json *value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_number_integer())
        wrongKind(key, "an integer");
    return value->get<qint64>();
}

std::optional<bool> boolean(const json &object, const char *key) {
    const json *value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_boolean())
        wrongKind(key, "a boolean");
    return value->get<bool>();
}

std::optional<json> any(const json &object, const char *key) {
    const json *value = member(object, key);
    if (!value)
        return std::nullopt;
    return *value;
}

const json *object(const json &object, const char *key) {
    const json *value = member(object, key);
    if (!value || value->is_null())
        return nullptr;
    if (!value->is_object())
        wrongKind(key, "an object");
    return value;
}

json toJson(const std::optional<QString> &value) {
    return value ? json(value->toStdString()) : json(nullptr);
}
json toJson(const std::optional<qint64> &value) {
    return value ? json(*value) : json(nullptr);
}
json toJson(const std::optional<bool> &value) {
    return value ? json(*value) : json(nullptr);
}
json toJson(const std::optional<json> &value) {
    return value ? *value : json(nullptr);
}

Envelope readEnvelope(const json &document) {
    requireObject(document, "the answer");
    Envelope envelope;
    envelope.success = boolean(document, "success");
    envelope.data = object(document, "data");
    if (const auto stamp = text(document, "timestamp")) {
        envelope.timestamp = DateTime::tryParse(*stamp);
        if (!envelope.timestamp)
            throw std::invalid_argument("\"timestamp\" is not a valid date-time");
    }
    return envelope;
}

json writeEnvelope(const std::optional<bool> &success, json data, const std::optional<DateTime> &timestamp) {
    json out = json::object();
    out["success"] = toJson(success);
    out["data"] = std::move(data);
    out["timestamp"] = timestamp ? json(timestamp->toIso8601String().toStdString()) : json(nullptr);
    return out;
}

} // namespace velmora::jsonfields
