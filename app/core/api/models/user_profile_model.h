#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

#include "shared/date_time.h"
#include "velmora_app_export.h"

namespace velmora {

struct VELMORA_APP_EXPORT NotificationSettings {
    std::optional<bool> emailNotifications;
    std::optional<bool> pushNotifications;
    std::optional<bool> notifyTimesheetApproved;
    std::optional<bool> notifyTimesheetRejected;
    std::optional<bool> notifyLeaveDecision;
    std::optional<bool> notifyAssignedToProject;

    static NotificationSettings fromJson(const nlohmann::ordered_json &map);
    nlohmann::ordered_json toJson() const;
};

// The signed-in user's profile. Members typed `json` keep whatever value the server sends.
struct VELMORA_APP_EXPORT UserProfileModel {
    struct VELMORA_APP_EXPORT Data {
        std::optional<QString> id;
        std::optional<QString> firstName;
        std::optional<QString> lastName;
        std::optional<nlohmann::ordered_json> displayName;
        std::optional<QString> email;
        std::optional<nlohmann::ordered_json> phoneNumber;
        std::optional<nlohmann::ordered_json> avatarUrl;
        std::optional<nlohmann::ordered_json> jobTitle;
        std::optional<nlohmann::ordered_json> timezone;
        std::optional<nlohmann::ordered_json> location;
        std::optional<QString> role;
        std::optional<bool> is2FAEnabled;
        std::optional<bool> isEmailVerified;
        std::optional<bool> onboardingCompleted;
        std::optional<bool> mustResetPassword;
        std::optional<nlohmann::ordered_json> organizationId;
        std::optional<qint64> screenshotIntervalMinutes;
        std::optional<qint64> screenshotsPerTenMinutes;
        std::optional<NotificationSettings> notificationSettings;

        static Data fromJson(const nlohmann::ordered_json &map);
        nlohmann::ordered_json toJson() const;
    };

    std::optional<bool> success;
    std::optional<Data> data;
    std::optional<DateTime> timestamp;

    static UserProfileModel fromJson(const nlohmann::ordered_json &map);
    nlohmann::ordered_json toJson() const;
};

VELMORA_APP_EXPORT UserProfileModel userProfileModelFromJson(const QString &text);

} // namespace velmora
