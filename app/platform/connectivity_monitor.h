#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <memory>

#include "velmora_app_export.h"

class QNetworkInformation;

namespace velmora {

enum class ConnectionKind { wifi, ethernet, mobile, bluetooth, vpn, other, none };

// Tells which kinds of network connection the machine has, and when that list changes.
class VELMORA_APP_EXPORT ConnectivityMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The current list; [none] without a connection. May throw when the system cannot be asked.
    virtual QCoro::Task<QList<ConnectionKind>> checkConnectivity() = 0;

signals:
    // Only when the list differs from the one reported before.
    void connectivityChanged(const QList<ConnectionKind> &kinds);

protected:
    void report(const QList<ConnectionKind> &kinds);

private:
    std::optional<QList<ConnectionKind>> m_last;
};

// QNetworkInformation through NetworkManager or GLib's network monitor; where neither backend
// loads (a headless machine without NetworkManager), the network interfaces are polled.
class VELMORA_APP_EXPORT SystemConnectivityMonitor final : public ConnectivityMonitor {
    Q_OBJECT
public:
    explicit SystemConnectivityMonitor(QObject *parent = nullptr);
    QCoro::Task<QList<ConnectionKind>> checkConnectivity() override;

    // From the interfaces that are up, running and not loopback.
    static QList<ConnectionKind> kindsFromInterfaces();
    QString backendName() const;

private:
    QList<ConnectionKind> current() const;

    QNetworkInformation *m_information = nullptr;
    QTimer m_poll;
};

} // namespace velmora
