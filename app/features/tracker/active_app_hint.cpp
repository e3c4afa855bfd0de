#include "features/tracker/active_app_hint.h"

#include "platform/local_notifications.h"
#include "services/storage_service.h"

#include <QPointer>

namespace velmora {

ActiveAppHint::ActiveAppHint(Messenger &messenger, LocalNotifications &notifications, StorageService &storage,
                             QObject *parent)
    : QObject(parent), m_activeApps(messenger), m_notifications(notifications), m_storage(storage) {}

QCoro::Task<> ActiveAppHint::offer() {
    if (m_asked)
        co_return;
    m_asked = true;
    QPointer<ActiveAppHint> self(this);
    const std::optional<QString> extension = co_await m_activeApps.gnomeShellExtensionToEnable();
    if (!self || !extension || m_storage.getString(QLatin1String(toldKey)) == *extension)
        co_return;
    const bool shown = co_await m_notifications.show(
        tr("Turn on the Velmora extension for GNOME"),
        tr("Velmora can record which application you work in once its GNOME Shell extension is on. "
           "Turn on “Velmora active window” in the Extensions app, or run: gnome-extensions enable %1. "
           "Tracking goes on without it.")
            .arg(*extension));
    if (!self || !shown)
        co_return;
    co_await m_storage.setString(QLatin1String(toldKey), *extension);
}

} // namespace velmora
