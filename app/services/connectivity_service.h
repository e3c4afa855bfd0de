#pragma once

#include <QList>
#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>

#include "platform/connectivity_monitor.h"
#include "velmora_app_export.h"

namespace velmora {

// Whether the machine has a network connection, and every change of that answer.
class VELMORA_APP_EXPORT ConnectivityService : public QObject {
    Q_OBJECT
public:
    explicit ConnectivityService(std::unique_ptr<ConnectivityMonitor> monitor, QObject *parent = nullptr);
    ~ConnectivityService() override;

    // True when any listed kind is a real connection. A check that fails counts as connected,
    // so an unreadable monitor never blocks the server.
    QCoro::Task<bool> hasConnection();
    static bool isConnected(const QList<ConnectionKind> &kinds);
    // Asks the system now (a request just got no answer) and announces a change found.
    QCoro::Task<> recheck();

signals:
    // One event per change of the monitor's list, mapped to the same answer as hasConnection.
    void onStatusChange(bool connected);

private:
    std::unique_ptr<ConnectivityMonitor> m_monitor;
};

} // namespace velmora
