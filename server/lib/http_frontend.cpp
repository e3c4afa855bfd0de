#include "http_frontend.h"

#include "server_log.h"

#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>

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
    QElapsedTimer timer;
    timer.start();
    HttpRequest in;
    in.method = methodName(request.method());
    in.path = request.url().path(QUrl::FullyDecoded);
    in.query = request.query();
    in.headers = request.headers();
    in.body = request.body();
    in.remoteAddress = request.remoteAddress();

    const HttpResponse out = m_handler(in);
    QHttpServerResponse response(out.contentType, out.body,
                                 static_cast<QHttpServerResponder::StatusCode>(out.status));
    for (const auto &[name, value] : out.headers)
        response.addHeader(name, value);
    response.write(makeResponder(request, socket));
    qCInfo(lcServer).noquote() << QStringLiteral("%1 %2 -> %3 (%4 ms)")
                                      .arg(QString::fromLatin1(in.method), in.path,
                                           QString::number(out.status), QString::number(timer.elapsed()));
    return true;
}

void HttpFrontend::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
    // Every request is handled above; this only answers should the library ask anyway.
    QHttpServerResponse response(QHttpServerResponder::StatusCode::NotFound);
    response.write(makeResponder(request, socket));
}

} // namespace velmora::server
