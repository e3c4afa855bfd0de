#include "http_frontend.h"

#include "server_log.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QPointer>
#include <QTcpSocket>

namespace velmora::server {
namespace {
QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}
} // namespace

HttpFrontend::HttpFrontend(Handler handler, QObject *parent)
    : QAbstractHttpServer(parent), m_handler(std::move(handler)) {}

bool HttpFrontend::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
    // A second request sent on the same connection before the first one's answer has not been
    // checked by the gate: it gets no answer, and the connection closes after the first.
    static constexpr const char *answeringProperty = "velmora-answering";
    if (socket->property(answeringProperty).toBool())
        return true;
    socket->setProperty(answeringProperty, true);

    QElapsedTimer timer;
    timer.start();
    HttpRequest in;
    in.method = methodName(request.method());
    in.path = request.url().path(QUrl::FullyDecoded);
    in.query = request.query();
    in.headers = request.headers();
    in.body = request.body();
    in.remoteAddress = request.remoteAddress();
    const QString requestLine = QString::fromLatin1(in.method) + QLatin1Char(' ') + loggablePath(in.path);

    HttpResponse out = m_handler(in);
    if (out.later) {
        QPointer<QTcpSocket> guard(socket);
        const QHttpServerRequest *origin = &request; // lives as long as its socket
        out.later->then(this, [this, guard, origin, requestLine, timer](const HttpResponse &ready) {
            if (guard)
                send(*origin, guard, ready, requestLine, timer);
        });
        return true;
    }
    send(request, socket, out, requestLine, timer);
    return true;
}

void HttpFrontend::send(const QHttpServerRequest &request, QTcpSocket *socket, const HttpResponse &out,
                        const QString &requestLine, const QElapsedTimer &timer) {
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    QHttpServerResponse response(out.contentType, out.body,
                                 static_cast<QHttpServerResponder::StatusCode>(out.status));
    for (const auto &[name, value] : out.headers)
        response.addHeader(name, value);
    response.addHeader("Connection", "close");
    response.write(makeResponder(request, socket));
    socket->disconnectFromHost();
    qCInfo(lcServer).noquote() << QStringLiteral("%1 -> %2 (%3 ms)")
                                      .arg(requestLine, QString::number(out.status),
                                           QString::number(timer.elapsed()));
}

void HttpFrontend::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
    // Every request is handled above; this only answers should the library ask anyway.
    QHttpServerResponse response(QHttpServerResponder::StatusCode::NotFound);
    response.write(makeResponder(request, socket));
}

} // namespace velmora::server
