#include "velmora_server.h"

#include "http_frontend.h"
#include "request_gate.h"
#include "server_log.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace velmora::server {

VelmoraServer::VelmoraServer(ServerOptions options, const ServerClock &clock)
    : m_core(std::move(options), clock),
      m_http(std::make_unique<HttpFrontend>(
          [this](const HttpRequest &request) { return m_core.handle(request); })) {
    m_pruneTimer.callOnTimeout([this] {
        try {
            m_core.pruneExpired();
        } catch (const std::exception &failure) {
            qCWarning(lcServer) << "Deleting expired records failed:" << failure.what();
        }
    });
}

VelmoraServer::~VelmoraServer() = default;

quint16 VelmoraServer::port() const {
    return m_gate ? m_gate->serverPort() : 0;
}

qsizetype VelmoraServer::heldConnections() const {
    return m_gate ? m_gate->heldConnections() : 0;
}

VelmoraServer::Started VelmoraServer::start() {
    Started started;
    started.demoPassword = m_core.open();
    const ServerOptions &options = m_core.options();
    ConnectionWatch::Limits limits;
    limits.maxConnections = options.maxConnections;
    limits.idleTimeoutMs = options.idleTimeoutMs;
    limits.bodyTimeoutMs = options.bodyTimeoutMs;
    limits.bodyMinBytesPerSecond = options.bodyMinBytesPerSecond;
    auto gate = std::make_unique<RequestGate>(
        [this](const RequestHead &head, const QHostAddress &localAddress, quint16 localPort) {
            return m_core.screen(head, localAddress, localPort);
        },
        limits);
    if (!gate->listen(options.listenAddress, options.port))
        throw std::runtime_error("cannot listen on " + options.listenAddress.toString().toStdString() +
                                 " port " + std::to_string(options.port) + ": " +
                                 gate->errorString().toStdString());
    const quint16 port = gate->serverPort();
    m_gate = gate.release();
    m_http->bind(m_gate);
    QUrl base = options.publicUrl;
    if (base.isEmpty()) {
        base.setScheme(QStringLiteral("http"));
        QHostAddress host = options.listenAddress;
        // Listening on every address: the links point at this machine.
        if (host == QHostAddress::Any || host == QHostAddress::AnyIPv4)
            host = QHostAddress(QHostAddress::LocalHost);
        else if (host == QHostAddress::AnyIPv6)
            host = QHostAddress(QHostAddress::LocalHostIPv6);
        base.setHost(host.toString());
        base.setPort(port);
    }
    m_core.setBaseUrl(base);
    if (!options.listenAddress.isLoopback())
        qCWarning(lcServer)
            << "Listening beyond this machine over plain HTTP: tokens and passwords travel unencrypted";
    started.baseUrl = base;
    m_pruneTimer.start(std::chrono::milliseconds(std::max<qint64>(1, options.pruneIntervalMs)));
    return started;
}

} // namespace velmora::server
