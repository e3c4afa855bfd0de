#include "platform/connectivity_monitor.h"

#include <QNetworkInformation>
#include <QNetworkInterface>

namespace velmora {

void ConnectivityMonitor::report(const QList<ConnectionKind> &kinds) {
    if (m_last && *m_last == kinds)
        return;
    m_last = kinds;
    emit connectivityChanged(kinds);
}

SystemConnectivityMonitor::SystemConnectivityMonitor(QObject *parent) : ConnectivityMonitor(parent) {
    for (const char *backend : {"networkmanager", "glib"}) {
        if (QNetworkInformation::loadBackendByName(QString::fromLatin1(backend))) {
            m_information = QNetworkInformation::instance();
            break;
        }
    }
    if (m_information) {
        const auto update = [this] {
            report(current());
        };
        connect(m_information, &QNetworkInformation::reachabilityChanged, this, update);
        connect(m_information, &QNetworkInformation::transportMediumChanged, this, update);
    } else {
        m_poll.setInterval(5000);
        connect(&m_poll, &QTimer::timeout, this, [this] { report(current()); });
        m_poll.start();
    }
    // The first report only sets the baseline, as the system's monitors do.
    report(current());
}

QString SystemConnectivityMonitor::backendName() const {
    return m_information ? m_information->backendName() : QStringLiteral("interface poll");
}

QList<ConnectionKind> SystemConnectivityMonitor::kindsFromInterfaces() {
    QList<ConnectionKind> kinds;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        ConnectionKind kind = ConnectionKind::other;
        switch (iface.type()) {
        case QNetworkInterface::Ethernet:
            kind = ConnectionKind::ethernet;
            break;
        case QNetworkInterface::Wifi:
            kind = ConnectionKind::wifi;
            break;
        case QNetworkInterface::Virtual:
            kind = ConnectionKind::vpn;
            break;
        case QNetworkInterface::Ppp:
            kind = ConnectionKind::mobile;
            break;
        default:
            break;
        }
        if (!kinds.contains(kind))
            kinds.append(kind);
    }
    if (kinds.isEmpty())
        kinds.append(ConnectionKind::none);
    return kinds;
}

QList<ConnectionKind> SystemConnectivityMonitor::current() const {
    if (!m_information)
        return kindsFromInterfaces();
    if (m_information->reachability() == QNetworkInformation::Reachability::Disconnected)
        return {ConnectionKind::none};
    switch (m_information->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return {ConnectionKind::ethernet};
    case QNetworkInformation::TransportMedium::WiFi:
        return {ConnectionKind::wifi};
    case QNetworkInformation::TransportMedium::Cellular:
        return {ConnectionKind::mobile};
    case QNetworkInformation::TransportMedium::Bluetooth:
        return {ConnectionKind::bluetooth};
    case QNetworkInformation::TransportMedium::Unknown:
        break;
    }
    // Reachable (or unknown) over a medium the backend cannot name.
    return {ConnectionKind::other};
}

QCoro::Task<QList<ConnectionKind>> SystemConnectivityMonitor::checkConnectivity() {
    co_return current();
}

} // namespace velmora
