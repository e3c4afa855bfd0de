#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

// Whether a name on the bus has an owner, and which connection owns it, known without waiting on
// the bus: its owner is asked for once with an answer that comes later, and followed through the
// bus's owner changes from then on. The host's thread never blocks on a slow bus for it.
class ServicePresence : public QObject {
    Q_OBJECT
public:
    ServicePresence(QDBusConnection bus, QString service, QObject *parent = nullptr);

    // Nothing until the bus answered; then whether the name has an owner.
    std::optional<bool> isPresent() const;
    // The owner's unique connection name; empty when there is none or it is not known yet.
    QString owner() const { return m_owner; }
    // Hands whether the name has an owner to `then`: now when known, else at the bus's answer.
    void whenKnown(std::function<void(bool)> then);

Q_SIGNALS:
    // The first answer, and every change of owner after it; an empty owner: the name is gone.
    void ownerChanged(const QString &owner);

private:
    void take(const QString &owner);

    QDBusServiceWatcher m_watch;
    QString m_owner;
    bool m_known = false;
};

} // namespace velmora
