#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

#include "shared/date_time.h"
#include "velmora_app_export.h"

namespace velmora {

// The answer that starts a device sign-in.
struct VELMORA_APP_EXPORT AuthInitResponseModel {
    struct VELMORA_APP_EXPORT Data {
        std::optional<QString> deviceCode;
        std::optional<QString> userCode;
        std::optional<QString> verificationUri;
        std::optional<QString> verificationUriComplete;
        std::optional<qint64> expiresInSeconds;
        std::optional<qint64> pollIntervalSeconds;

        static Data fromJson(const nlohmann::ordered_json &map);
        nlohmann::ordered_json toJson() const;
    };

    std::optional<bool> success;
    std::optional<Data> data;
    std::optional<DateTime> timestamp;

    static AuthInitResponseModel fromJson(const nlohmann::ordered_json &map);
    nlohmann::ordered_json toJson() const;
};

VELMORA_APP_EXPORT AuthInitResponseModel authInitResponseModelFromJson(const QString &text);

} // namespace velmora
