#pragma once

#include "http_types.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>

#include <functional>

namespace velmora::server {

// Receives HTTP requests on the sockets QtHttpServer is bound to and hands each one, complete, to
// the handler; writes the handler's answer back (at once, or when an answer worked out away from
// the event loop is ready) and logs one line per request (method, path without the query, status,
// time taken; never headers or bodies).
//
// Every answer closes its connection: the request gate in front checks the head of the first
// request on a connection only.
class HttpFrontend final : public QAbstractHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    explicit HttpFrontend(Handler handler, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void send(const QHttpServerRequest &request, QTcpSocket *socket, const HttpResponse &out,
              const QString &requestLine, const QElapsedTimer &timer);

    Handler m_handler;
};

} // namespace velmora::server
