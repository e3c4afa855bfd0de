#include "linux/service_presence.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

namespace velmora {

namespace {

constexpr int callTimeoutMs = 5000;

} // namespace

ServicePresence::ServicePresence(QDBusConnection bus, QString service, QObject *parent)
    : QObject(parent), m_watch(service, bus, QDBusServiceWatcher::WatchForOwnerChange) {
    if (!bus.isConnected()) {
        m_known = true;
        return;
    }
    // The bus sends its answer and its owner-change signals in the order things happened, so
    // whichever arrives last is the truth; the watch is in place before the question goes out.
    connect(&m_watch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { take(newOwner); });
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ask << std::move(service);
    auto *asking = new QDBusPendingCallWatcher(bus.asyncCall(ask, callTimeoutMs), this);
    connect(asking, &QDBusPendingCallWatcher::finished, this, [this, asking] {
        asking->deleteLater();
        const QDBusPendingReply<QString> answer = *asking;
        // "No owner" comes as an error.
        take(answer.isValid() ? answer.value() : QString());
    });
}

std::optional<bool> ServicePresence::isPresent() const {
    if (!m_known)
        return std::nullopt;
    return !m_owner.isEmpty();
}

void ServicePresence::whenKnown(std::function<void(bool)> then) {
    if (m_known) {
        then(!m_owner.isEmpty());
        return;
    }
    connect(
        this, &ServicePresence::ownerChanged, this,
        [then = std::move(then)](const QString &owner) { then(!owner.isEmpty()); }, Qt::SingleShotConnection);
}

void ServicePresence::take(const QString &owner) {
    const bool changed = !m_known || owner != m_owner;
    m_known = true;
    m_owner = owner;
    if (changed)
        Q_EMIT ownerChanged(m_owner);
}

} // namespace velmora
