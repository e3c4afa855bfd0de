#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>

#include "shared/date_time.h"
#include "velmora_app_export.h"

// Reading and writing the members of the server's JSON answers. A member of the wrong kind is a
// decoding error (std::invalid_argument), never a silent default; null and absent mean "none".
namespace velmora::jsonfields {

using json = nlohmann::ordered_json;

VELMORA_APP_EXPORT const json &requireObject(const json &value, const char *what);
VELMORA_APP_EXPORT json parseObject(const QString &text);

VELMORA_APP_EXPORT std::optional<QString> text(const json &object, const char *key);
VELMORA_APP_EXPORT std::optional<qint64> integer(const json &object, const char *key);
VELMORA_APP_EXPORT std::optional<bool> boolean(const json &object, const char *key);
// Whatever arrives, null included; none only when the member is absent.
VELMORA_APP_EXPORT std::optional<json> any(const json &object, const char *key);
// An object member, or nullptr when absent or null.
VELMORA_APP_EXPORT const json *object(const json &object, const char *key);

VELMORA_APP_EXPORT json toJson(const std::optional<QString> &value);
VELMORA_APP_EXPORT json toJson(const std::optional<qint64> &value);
VELMORA_APP_EXPORT json toJson(const std::optional<bool> &value);
VELMORA_APP_EXPORT json toJson(const std::optional<json> &value);

// The envelope every answer with data shares: "success", "data", "timestamp".
struct Envelope {
    std::optional<bool> success;
    const json *data = nullptr; // into the decoded document
    std::optional<DateTime> timestamp;
};
VELMORA_APP_EXPORT Envelope readEnvelope(const json &document);
VELMORA_APP_EXPORT json writeEnvelope(const std::optional<bool> &success, json data,
                                      const std::optional<DateTime> &timestamp);

} // namespace velmora::jsonfields
