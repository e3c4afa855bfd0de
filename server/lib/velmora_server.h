#pragma once

#include "server_core.h"

#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

namespace velmora::server {

class HttpFrontend;
class RequestGate;

// The running server: the core over its data folder, listening for HTTP.
class VelmoraServer {
public:
    struct Started {
        QUrl baseUrl;
        std::optional<QString> demoPassword; // only when the demo account was just created
    };

    VelmoraServer(ServerOptions options, const ServerClock &clock);
    ~VelmoraServer();

    // Opens the data folder and starts listening. Throws std::runtime_error when either fails.
    Started start();
    QUrl baseUrl() const { return m_core.baseUrl(); }
    // The TCP port listened on (the base URL may name a proxy's instead); 0 before start().
    quint16 port() const;
    // How many connections are held for a request that has not fully arrived.
    qsizetype heldConnections() const;
    ServerCore &core() { return m_core; }

private:
    ServerCore m_core;
    std::unique_ptr<HttpFrontend> m_http;
    RequestGate *m_gate = nullptr; // owned by m_http
    QTimer m_pruneTimer;
};

} // namespace velmora::server
