#pragma once

#include "server_core.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace velmora::server {

class HttpFrontend;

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
    ServerCore &core() { return m_core; }

private:
    ServerCore m_core;
    std::unique_ptr<HttpFrontend> m_http;
};

} // namespace velmora::server
