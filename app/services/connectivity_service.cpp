#include "services/connectivity_service.h"

#include "platform/error_reporter.h"
#include "shared/logging.h"

#include <QPointer>

namespace velmora {

ConnectivityService::ConnectivityService(std::unique_ptr<ConnectivityMonitor> monitor, QObject *parent)
    : QObject(parent), m_monitor(std::move(monitor)) {
    connect(m_monitor.get(), &ConnectivityMonitor::connectivityChanged, this,
            [this](const QList<ConnectionKind> &kinds) { emit onStatusChange(isConnected(kinds)); });
}

ConnectivityService::~ConnectivityService() = default;

bool ConnectivityService::isConnected(const QList<ConnectionKind> &kinds) {
    for (const ConnectionKind kind : kinds)
        if (kind != ConnectionKind::none)
            return true;
    return false;
}

QCoro::Task<bool> ConnectivityService::hasConnection() {
    std::exception_ptr failure;
    try {
        const QList<ConnectionKind> kinds = co_await m_monitor->checkConnectivity();
        co_return isConnected(kinds);
    } catch (...) {
        failure = std::current_exception();
    }
    qCWarning(lcConnectivity).noquote()
        << "connectivity check failed: " + ErrorReporter::describe(failure).second;
    co_return true;
}

QCoro::Task<> ConnectivityService::recheck() {
    return m_monitor->recheck();
}

} // namespace velmora
