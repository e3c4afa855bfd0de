#include "core/api/models/user_profile_model.h"

#include "core/api/models/response_fields.h"
#include <nlohmann/json.hpp>

namespace velmora {
using namespace jsonfields;

NotificationSettings NotificationSettings::fromJson(const json &map) {
    requireObject(map, "\"notificationSettings\"");
    NotificationSettings s;
    s.emailNotifications = boolean(map, "emailNotifications");
    s.pushNotifications = boolean(map, "pushNotifications");
    s.notifyTimesheetApproved = boolean(map, "notifyTimesheetApproved");
    s.notifyTimesheetRejected = boolean(map, "notifyTimesheetRejected");
    s.notifyLeaveDecision = boolean(map, "notifyLeaveDecision");
    s.notifyAssignedToProject = boolean(map, "notifyAssignedToProject");
    return s;
}

json NotificationSettings::toJson() const {
    json out = json::object();
    out["emailNotifications"] = jsonfields::toJson(emailNotifications);
    out["pushNotifications"] = jsonfields::toJson(pushNotifications);
    out["notifyTimesheetApproved"] = jsonfields::toJson(notifyTimesheetApproved);
    out["notifyTimesheetRejected"] = jsonfields::toJson(notifyTimesheetRejected);
    out["notifyLeaveDecision"] = jsonfields::toJson(notifyLeaveDecision);
    out["notifyAssignedToProject"] = jsonfields::toJson(notifyAssignedToProject);
    return out;
}

UserProfileModel::Data UserProfileModel::Data::fromJson(const json &map) {
    requireObject(map, "\"data\"");
    Data d;
    d.id = text(map, "id");
    d.firstName = text(map, "firstName");
    d.lastName = text(map, "lastName");
    d.displayName = any(map, "displayName");
    d.email = text(map, "email");
    d.phoneNumber = any(map, "phoneNumber");
    d.avatarUrl = any(map, "avatarUrl");
    d.jobTitle = any(map, "jobTitle");
    d.timezone = any(map, "timezone");
    d.location = any(map, "location");
    d.role = text(map, "role");
    d.is2FAEnabled = boolean(map, "is2FAEnabled");
    d.isEmailVerified = boolean(map, "isEmailVerified");
    d.onboardingCompleted = boolean(map, "onboardingCompleted");
    d.mustResetPassword = boolean(map, "mustResetPassword");
    d.organizationId = any(map, "organizationId");
    d.screenshotIntervalMinutes = integer(map, "screenshotIntervalMinutes");
    d.screenshotsPerTenMinutes = integer(map, "screenshotsPerTenMinutes");
    if (const json *settings = object(map, "notificationSettings"))
        d.notificationSettings = NotificationSettings::fromJson(*settings);
    return d;
}

json UserProfileModel::Data::toJson() const {
    json out = json::object();
    out["id"] = jsonfields::toJson(id);
    out["firstName"] = jsonfields::toJson(firstName);
    out["lastName"] = jsonfields::toJson(lastName);
    out["displayName"] = jsonfields::toJson(displayName);
    out["email"] = jsonfields::toJson(email);
    out["phoneNumber"] = jsonfields::toJson(phoneNumber);
    out["avatarUrl"] = jsonfields::toJson(avatarUrl);
    out["jobTitle"] = jsonfields::toJson(jobTitle);
    out["timezone"] = jsonfields::toJson(timezone);
    out["location"] = jsonfields::toJson(location);
    out["role"] = jsonfields::toJson(role);
    out["is2FAEnabled"] = jsonfields::toJson(is2FAEnabled);
    out["isEmailVerified"] = jsonfields::toJson(isEmailVerified);
    out["onboardingCompleted"] = jsonfields::toJson(onboardingCompleted);
    out["mustResetPassword"] = jsonfields::toJson(mustResetPassword);
    out["organizationId"] = jsonfields::toJson(organizationId);
    out["screenshotIntervalMinutes"] = jsonfields::toJson(screenshotIntervalMinutes);
    out["screenshotsPerTenMinutes"] = jsonfields::toJson(screenshotsPerTenMinutes);
    out["notificationSettings"] = notificationSettings ? notificationSettings->toJson() : json(nullptr);
    return out;
}

UserProfileModel UserProfileModel::fromJson(const json &map) {
    const Envelope envelope = readEnvelope(map);
    UserProfileModel model;
    model.success = envelope.success;
    if (envelope.data)
        model.data = Data::fromJson(*envelope.data);
    model.timestamp = envelope.timestamp;
    return model;
}

json UserProfileModel::toJson() const {
    return writeEnvelope(success, data ? data->toJson() : json(nullptr), timestamp);
}

UserProfileModel userProfileModelFromJson(const QString &text) {
    return UserProfileModel::fromJson(parseObject(text));
}

} // namespace velmora
