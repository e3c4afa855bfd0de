#pragma once

#include <QSet>

#include <QCoro/QCoroTask>

#include "platform/local_notifications.h"
#include "platform/messenger.h"
#include "services/permission_service.h"
#include "shared/base_notifier.h"
#include "velmora_app_export.h"

namespace velmora {

// The screens' view of the four permissions: their last known status and which requests are
// under way. Statuses change only through initialize() and request(), never by themselves.
class VELMORA_APP_EXPORT PermissionProvider : public BaseNotifier {
    Q_OBJECT
public:
    PermissionProvider(Messenger &messenger, LocalNotifications &notifications, QObject *parent = nullptr);

    // Reads all four statuses again.
    QCoro::Task<> initialize();
    // Requests one permission; a second request while the first is still pending is dropped.
    QCoro::Task<> request(AppPermission permission);

    AppPermissionStatus statusOf(AppPermission permission) const;
    bool isGranted(AppPermission permission) const;
    bool isPending(AppPermission permission) const;
    bool allRequiredGranted() const;

private:
    PermissionService m_service;
    PermissionStatusMap m_statuses;
    QSet<AppPermission> m_pending;
};

} // namespace velmora
