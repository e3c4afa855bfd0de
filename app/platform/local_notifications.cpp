#include "platform/local_notifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QStringList>

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroDBusPendingReply>

namespace velmora {

namespace {
constexpr int kBusTimeoutMs = 5000;
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNotificationsInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
} // namespace

DesktopNotificationPermissions::DesktopNotificationPermissions(QString serviceName)
    : m_serviceName(std::move(serviceName)) {}

QCoro::Task<std::optional<bool>> DesktopNotificationPermissions::checkEnabled() const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return std::nullopt;
    const QString service = m_serviceName;

    QDBusMessage hasOwner =
        QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("NameHasOwner"));
    hasOwner << service;
    QDBusPendingReply<bool> owned = bus.asyncCall(hasOwner, kBusTimeoutMs);
    co_await owned;
    if (!owned.isValid())
        co_return std::nullopt;
    if (owned.value())
        co_return true;

    // Most notification servers are started on demand by the bus, so a server that is not
    // running yet but can be activated counts as present.
    QDBusMessage activatable = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService,
                                                              QStringLiteral("ListActivatableNames"));
    QDBusPendingReply<QStringList> names = bus.asyncCall(activatable, kBusTimeoutMs);
    co_await names;
    if (!names.isValid())
        co_return std::nullopt;
    co_return names.value().contains(service);
}

QCoro::Task<std::optional<bool>> DesktopNotificationPermissions::requestPermission() const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return std::nullopt;
    // Any answer proves a server that will show our notifications; asking it also starts an
    // activatable one.
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_serviceName, kNotificationsPath, kNotificationsInterface, QStringLiteral("GetServerInformation"));
    QDBusPendingCall pending = bus.asyncCall(call, kBusTimeoutMs);
    co_await pending;
    co_return !pending.isError();
}

LocalNotifications::LocalNotifications(QString serviceName)
    : m_serviceName(serviceName),
      m_implementation(std::make_unique<DesktopNotificationPermissions>(std::move(serviceName))) {}

LocalNotifications::~LocalNotifications() = default;

const DesktopNotificationPermissions *LocalNotifications::platformImplementation() const {
    if (!QDBusConnection::sessionBus().isConnected())
        return nullptr;
    return m_implementation.get();
}

QCoro::Task<bool> LocalNotifications::show(QString summary, QString body) const {
    const DesktopNotificationPermissions *permissions = platformImplementation();
    if (!permissions)
        co_return false;
    const QString service = m_serviceName;
    const std::optional<bool> granted = co_await permissions->checkEnabled();
    if (granted != true)
        co_return false;
    QDBusMessage notify = QDBusMessage::createMethodCall(service, kNotificationsPath, kNotificationsInterface,
                                                         QStringLiteral("Notify"));
    notify << QCoreApplication::applicationName() << quint32(0) << QString() << summary << body
           << QStringList() << QVariantMap() << qint32(-1);
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(notify, kBusTimeoutMs);
    co_await pending;
    co_return !pending.isError();
}

} // namespace velmora
