#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "services/active_app_service.h"
#include "velmora_app_export.h"

namespace velmora {

class LocalNotifications;
class Messenger;
class StorageService;

// Tells the user, in a desktop notification, what to turn on so that the application they work in
// can be recorded: on GNOME, the package's Shell extension, which only the user may enable.
// Tracking goes on without it, so this is said once for good, not at every capture: once the
// notification server took it, the preferences remember it. A run that found no notification
// server says it at a later run.
class VELMORA_APP_EXPORT ActiveAppHint : public QObject {
    Q_OBJECT
public:
    // Preference key: the extension the user was told about.
    static constexpr const char *toldKey = "active_app_extension_told";

    ActiveAppHint(Messenger &messenger, LocalNotifications &notifications, StorageService &storage,
                  QObject *parent = nullptr);

    // Called when a capture found no frontmost application. The host is asked at most once a run.
    QCoro::Task<> offer();

private:
    ActiveAppService m_activeApps;
    LocalNotifications &m_notifications;
    StorageService &m_storage;
    bool m_asked = false;
};

} // namespace velmora
