#include "platform/device_info.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QHostInfo>
#include <QSysInfo>

#include <QCoro/QCoroDBusPendingReply>

namespace velmora {

QCoro::Task<DeviceInfoSource::Names> LinuxDeviceInfo::query() {
    Names names;
    names.hostName = QSysInfo::machineHostName();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
        QDBusPendingReply<QDBusVariant> reply = bus.asyncCall(call, 2000);
        co_await reply;
        // Without hostnamed (containers, minimal systems) the machine simply has no pretty name.
        if (reply.isValid())
            names.computerName = reply.value().variant().toString().trimmed();
    }
    co_return names;
}

QString LinuxDeviceInfo::localHostName() {
    return QHostInfo::localHostName();
}

} // namespace velmora
