#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

#include "shared/date_time.h"
#include "velmora_app_export.h"

namespace velmora {

enum class AuthPollStatus { pending, approved, expired, consumed, unknown };

VELMORA_APP_EXPORT QString toString(AuthPollStatus status);
// Any text other than the four known ones, or none, is `unknown`.
VELMORA_APP_EXPORT AuthPollStatus authPollStatusFromText(const std::optional<QString> &text);

// The user an approved sign-in belongs to.
struct VELMORA_APP_EXPORT AuthUser {
    std::optional<QString> id;
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> email;
    std::optional<QString> avatarUrl;
    std::optional<QString> role;
    std::optional<QString> organizationId;

    static AuthUser fromJson(const nlohmann::ordered_json &map);
    nlohmann::ordered_json toJson() const;
};

struct VELMORA_APP_EXPORT AuthPollData {
    AuthPollStatus status = AuthPollStatus::unknown;
    std::optional<qint64> pollIntervalSeconds;
    std::optional<QString> accessToken;
    // Not every server sends one; when it does, the session outlives its first access token.
    std::optional<QString> refreshToken;
    std::optional<QString> sessionId;
    std::optional<AuthUser> user;

    static AuthPollData fromJson(const nlohmann::ordered_json &map);
    nlohmann::ordered_json toJson() const;
};

// One answer of the sign-in poll.
struct VELMORA_APP_EXPORT AuthPollResponseModel {
    std::optional<bool> success;
    std::optional<AuthPollData> data;
    std::optional<DateTime> timestamp;

    static AuthPollResponseModel fromJson(const nlohmann::ordered_json &map);
    nlohmann::ordered_json toJson() const;
};

VELMORA_APP_EXPORT AuthPollResponseModel authPollResponseModelFromJson(const QString &text);
VELMORA_APP_EXPORT AuthPollData authPollDataFromJson(const QString &text);
VELMORA_APP_EXPORT AuthUser authUserFromJson(const QString &text);

} // namespace velmora
