#pragma once

#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include "platform/local_notifications.h"
#include "platform/messenger.h"
#include "velmora_app_export.h"

namespace velmora {

// The permissions the application needs before it can record work. The declaration order is the
// order in which they are listed and queried.
enum class AppPermission { screenCapture, appUsage, browserUrlActivity, notifications };

enum class AppPermissionStatus { granted, denied, notDetermined };

// "AppPermission.appUsage"
VELMORA_APP_EXPORT QString toString(AppPermission permission);

VELMORA_APP_EXPORT const QList<AppPermission> &allAppPermissions();
// Every permission must be granted before work can be recorded.
VELMORA_APP_EXPORT const QList<AppPermission> &requiredAppPermissions();

inline size_t qHash(AppPermission permission, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(permission), seed);
}

using PermissionStatusMap = QHash<AppPermission, AppPermissionStatus>;

// Reads and requests the permissions: three through the host's permissions channel, the
// notification permission through the local-notification facility.
class VELMORA_APP_EXPORT PermissionService {
public:
    static constexpr const char *kChannel = "com.velmora.permissions";

    PermissionService(Messenger &messenger, LocalNotifications &notifications);

    QCoro::Task<AppPermissionStatus> check(AppPermission permission) const;
    QCoro::Task<AppPermissionStatus> request(AppPermission permission) const;
    // All four checks run at once; the first failure fails the whole answer.
    QCoro::Task<PermissionStatusMap> checkAll() const;

private:
    QCoro::Task<AppPermissionStatus> invokeNative(QString method) const;
    QCoro::Task<AppPermissionStatus> checkNotifications() const;
    QCoro::Task<AppPermissionStatus> requestNotifications() const;

    MethodChannel m_channel;
    LocalNotifications &m_notifications;
};

} // namespace velmora
