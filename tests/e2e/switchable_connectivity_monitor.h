#pragma once

#include "platform/connectivity_monitor.h"

// A connectivity monitor the test switches by hand: on loopback the machine always "has a
// connection", so this is how the application is told that the network went away and came back.
class SwitchableConnectivityMonitor final : public velmora::ConnectivityMonitor {
    Q_OBJECT
public:
    explicit SwitchableConnectivityMonitor(QObject *parent = nullptr) : ConnectivityMonitor(parent) {
        report(m_kinds); // the baseline, as the system's monitor sets it
    }

    QCoro::Task<QList<velmora::ConnectionKind>> checkConnectivity() override {
        // A copy first: GCC 12 moves from a member named directly in co_return.
        const QList<velmora::ConnectionKind> kinds = m_kinds;
        co_return kinds;
    }

    // Reports the change at once, the way the system's monitor does.
    void setConnected(bool connected) {
        m_kinds = {connected ? velmora::ConnectionKind::ethernet : velmora::ConnectionKind::none};
        report(m_kinds);
    }

private:
    QList<velmora::ConnectionKind> m_kinds{velmora::ConnectionKind::ethernet};
};
