#pragma once

#include "http_types.h"

#include <QAbstractHttpServer>

#include <functional>

namespace velmora::server {

// Receives HTTP requests on the sockets QtHttpServer listens on and hands each one, complete, to
// the handler; writes the handler's answer back and logs one line per request (method, path
// without the query, status, time taken; never headers or bodies).
class HttpFrontend final : public QAbstractHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    explicit HttpFrontend(Handler handler, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Handler m_handler;
};

} // namespace velmora::server
