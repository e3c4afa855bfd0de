#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

#include "shared/date_time.h"
#include "velmora_app_export.h"

namespace velmora {

// Every reader below leaves a missing or null member absent and throws on a member of another
// kind or on a date-time text that does not parse. Every writer gives all keys in a fixed order,
// absent values as null.

// The project a time log runs on, as the server names it.
struct VELMORA_APP_EXPORT TimeLogProject {
    std::optional<QString> id;
    std::optional<QString> name;

    static TimeLogProject fromJson(const nlohmann::ordered_json &map);
    nlohmann::ordered_json toJson() const;
};

// One of the server's time logs.
struct VELMORA_APP_EXPORT TimeLog {
    std::optional<QString> id;
    std::optional<DateTime> startedAt; // usually UTC
    std::optional<TimeLogProject> project;
    std::optional<QString> status;

    static TimeLog fromJson(const nlohmann::ordered_json &map);
    nlohmann::ordered_json toJson() const;
};

struct VELMORA_APP_EXPORT TrackingStartData {
    std::optional<QString> message;
    std::optional<TimeLog> timeLog;

    static TrackingStartData fromJson(const nlohmann::ordered_json &map);
    nlohmann::ordered_json toJson() const;
};

// The answer to starting a timer: the time log the server opened.
struct VELMORA_APP_EXPORT TrackingStartModel {
    std::optional<bool> success;
    std::optional<TrackingStartData> data;
    std::optional<DateTime> timestamp;

    static TrackingStartModel fromJson(const nlohmann::ordered_json &map);
    nlohmann::ordered_json toJson() const;
};

// Throws when the text is not a JSON object or a member has the wrong kind.
VELMORA_APP_EXPORT TrackingStartModel trackingStartModelFromJson(const QString &text);

} // namespace velmora
