#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

#include "shared/clock.h"
#include "shared/date_time.h"
#include "velmora_app_export.h"

namespace velmora {

// A snapshot of the running session, kept so a session the server still has running after a
// crash or a restart can be picked up again with its start time and tracked seconds.
struct VELMORA_APP_EXPORT LiveSession {
    std::optional<QString> timeLogId; // none for a session recorded locally
    std::optional<QString> projectId;
    std::optional<QString> projectName;
    DateTime startedAt; // local
    std::int64_t elapsedSeconds = 0;
    DateTime savedAt; // local

    std::chrono::seconds elapsed() const { return std::chrono::seconds(elapsedSeconds); }

    nlohmann::ordered_json toJson() const;
    // Throws std::invalid_argument for a value of the wrong kind; missing dates read as now.
    static LiveSession fromJson(const nlohmann::ordered_json &object, const Clock &clock);
    bool operator==(const LiveSession &) const = default;
};

// The stored text of a live session. Throws std::invalid_argument when it is not JSON or when
// LiveSession::fromJson refuses it.
VELMORA_APP_EXPORT LiveSession liveSessionFromJson(const QString &text, const Clock &clock);

} // namespace velmora
