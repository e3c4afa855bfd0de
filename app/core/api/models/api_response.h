#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

#include "velmora_app_export.h"

namespace velmora {

// The status envelope of answers that carry no data the application needs.
struct VELMORA_APP_EXPORT ApiResponse {
    std::optional<bool> success;
    std::optional<qint64> statusCode;
    std::optional<QString> message;

    // Throws when "success" is not a boolean or "statusCode" not an integer (null is allowed).
    static ApiResponse fromJson(const nlohmann::ordered_json &map);
    nlohmann::ordered_json toJson() const;

    // null → none; text → itself; a list → its first element's text (none when empty);
    // anything else → its JSON text.
    static std::optional<QString> _parseMessage(const nlohmann::ordered_json &value);
};

// Throws when the text is not a JSON object or the envelope has the wrong kinds.
VELMORA_APP_EXPORT ApiResponse apiResponseFromJson(const QString &text);

} // namespace velmora
