#include "velmora_server.h"

#include "http_frontend.h"
#include "server_log.h"

#include <stdexcept>

namespace velmora::server {

VelmoraServer::VelmoraServer(ServerOptions options, const ServerClock &clock)
    : m_core(std::move(options), clock),
      m_http(std::make_unique<HttpFrontend>(
          [this](const HttpRequest &request) { return m_core.handle(request); })) {}

VelmoraServer::~VelmoraServer() = default;

VelmoraServer::Started VelmoraServer::start() {
    Started started;
    started.demoPassword = m_core.open();
    const ServerOptions &options = m_core.options();
    const quint16 port = m_http->listen(options.listenAddress, options.port);
    if (port == 0)
        throw std::runtime_error("cannot listen on " + options.listenAddress.toString().toStdString() +
                                 " port " + std::to_string(options.port));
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
    return started;
}

} // namespace velmora::server
