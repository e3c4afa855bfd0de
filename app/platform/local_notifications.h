#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "velmora_app_export.h"

namespace velmora {

// The desktop's notification permission, as far as a Linux desktop has one: the freedesktop
// Notifications service on the session bus. There is no per-application grant there, so
// "enabled" means a notification server is present and answering.
class VELMORA_APP_EXPORT DesktopNotificationPermissions {
public:
    explicit DesktopNotificationPermissions(QString serviceName);

    // True when the notification service is running or can be started by the bus, false when
    // it is neither; nothing when the bus itself cannot tell.
    QCoro::Task<std::optional<bool>> checkEnabled() const;
    // The desktop never prompts, so the grant is "the service answered". The alert, badge and
    // sound choices of other platforms have no counterpart here.
    QCoro::Task<std::optional<bool>> requestPermission() const;

private:
    QString m_serviceName;
};

// The local-notification facility: its permission, and showing a notification.
class VELMORA_APP_EXPORT LocalNotifications {
public:
    static constexpr const char *kFreedesktopService = "org.freedesktop.Notifications";

    // `serviceName` is the bus name of the notification server; tests point it at a fake.
    explicit LocalNotifications(QString serviceName = QString::fromLatin1(kFreedesktopService));
    ~LocalNotifications();

    // The platform implementation, or null when this session has none (no session bus).
    const DesktopNotificationPermissions *platformImplementation() const;

    // Shows a notification when notifications are granted (a notification server is there);
    // gives back whether the server took it.
    QCoro::Task<bool> show(QString summary, QString body) const;

private:
    QString m_serviceName;
    std::unique_ptr<DesktopNotificationPermissions> m_implementation;
};

} // namespace velmora
