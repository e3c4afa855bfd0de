#include "core/api/models/api_response.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velmora {
using json = nlohmann::ordered_json;

std::optional<QString> ApiResponse::_parseMessage(const json &value) {
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_array()) {
        if (value.empty())
            return std::nullopt;
        const json &first = value.front();
        return first.is_string() ? QString::fromStdString(first.get<std::string>())
                                 : QString::fromStdString(first.dump());
    }
    return QString::fromStdString(value.dump());
}

ApiResponse ApiResponse::fromJson(const json &map) {
    if (!map.is_object())
        throw std::invalid_argument("the response is not a JSON object");
    ApiResponse response;
    if (const auto it = map.find("success"); it != map.end() && !it->is_null()) {
        if (!it->is_boolean())
            throw std::invalid_argument("\"success\" is not a boolean");
        response.success = it->get<bool>();
    }
    if (const auto it = map.find("statusCode"); it != map.end() && !it->is_null()) {
        if (!it->is_number_integer())
            throw std::invalid_argument("\"statusCode\" is not an integer");
        response.statusCode = it->get<qint64>();
    }
    if (const auto it = map.find("message"); it != map.end())
        response.message = _parseMessage(*it);
    return response;
}

json ApiResponse::toJson() const {
    json out = json::object();
    out["success"] = success ? json(*success) : json(nullptr);
    out["statusCode"] = statusCode ? json(*statusCode) : json(nullptr);
    out["message"] = message ? json(message->toStdString()) : json(nullptr);
    return out;
}

ApiResponse apiResponseFromJson(const QString &text) {
    return ApiResponse::fromJson(json::parse(text.toStdString()));
}

} // namespace velmora
