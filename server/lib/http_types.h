#pragma once

#include <QByteArray>
#include <QFuture>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <memory>
#include <optional>

namespace velmora::server {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the routes see it, apart from the HTTP library that received it.
struct HttpRequest {
    QByteArray method; // "GET", "POST", ...
    QString path;      // decoded, without the query
    QUrlQuery query;
    HeaderList headers;
    QByteArray body;
    QHostAddress remoteAddress;

    // The first header of that name, compared without regard to case.
    QByteArray header(const QByteArray &name) const;
    // Every value of the headers of that name, compared without regard to case.
    QList<QByteArray> headerValues(const QByteArray &name) const;
    std::optional<QByteArray> cookie(const QByteArray &name) const;
    // "Bearer <token>": the token; empty when the header is missing or of another scheme.
    QString bearerToken() const;
    // Who sent the request: the connection's address, or, when the connection comes from the
    // trusted proxy, the address the proxy added last to X-Forwarded-For (earlier entries are
    // the client's own word). A proxy that names no valid address leaves its own.
    QHostAddress clientAddress(const QHostAddress &trustedProxy) const;
};

// The request line and the headers of a request, before its body has been read.
struct RequestHead {
    QByteArray method;
    QByteArray target; // as sent: "/path?query" (or an absolute URL)
    HeaderList headers;

    // Every value of the headers of that name, compared without regard to case.
    QList<QByteArray> headerValues(const QByteArray &name) const;
    // The decoded path of the target.
    QString path() const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    HeaderList headers;
    // Set when the answer is still being worked out away from the event loop: the front end
    // sends what this gives once it is ready. The fields above are then unused.
    std::shared_ptr<QFuture<HttpResponse>> later;

    HttpResponse &withHeader(const QByteArray &name, const QByteArray &value) {
        headers.append({name, value});
        return *this;
    }
};

// An application/x-www-form-urlencoded body as a browser sends it ("+" is a blank). A name that
// appears more than once keeps its first value.
QList<QPair<QString, QString>> parseFormBody(const QByteArray &body);
QString formValue(const QList<QPair<QString, QString>> &form, const QString &name);

} // namespace velmora::server
