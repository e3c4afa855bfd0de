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
    // The process-wide service over the system's monitor.
    static ConnectivityService &instance();
    // The monitor the process-wide instance will use instead of the system's; only before the
    // first instance() (end-to-end tests cut the connection with it).
    static void installMonitor(std::unique_ptr<ConnectivityMonitor> monitor);

    explicit ConnectivityService(std::unique_ptr<ConnectivityMonitor> monitor, QObject *parent = nullptr);
    ~ConnectivityService() override;

    // True when any listed kind is a real connection. A check that fails counts as connected,
    // so an unreadable monitor never blocks the server.
    QCoro::Task<bool> hasConnection();
    static bool isConnected(const QList<ConnectionKind> &kinds);

signals:
    // One event per change of the monitor's list, mapped to the same answer as hasConnection.
    void onStatusChange(bool connected);

private:
    std::unique_ptr<ConnectivityMonitor> m_monitor;
};

} // namespace velmora
