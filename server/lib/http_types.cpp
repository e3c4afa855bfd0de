#include "http_types.h"

#include <QSet>
#include <QUrl>

namespace velmora::server {

QByteArray HttpRequest::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QList<QByteArray> HttpRequest::headerValues(const QByteArray &name) const {
    QList<QByteArray> out;
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            out.append(value);
    return out;
}

QHostAddress HttpRequest::clientAddress(const QHostAddress &trustedProxy) const {
    if (trustedProxy.isNull() || !remoteAddress.isEqual(trustedProxy, QHostAddress::TolerantConversion))
        return remoteAddress;
    const QList<QByteArray> forwarded = headerValues("X-Forwarded-For");
    if (forwarded.isEmpty())
        return remoteAddress;
    const QByteArray last = forwarded.last().split(',').last().trimmed();
    QHostAddress client;
    if (last.isEmpty() || !client.setAddress(QString::fromLatin1(last)))
        return remoteAddress;
    return client;
}

std::optional<QByteArray> HttpRequest::cookie(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare("Cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &pair : value.split(';')) {
            const qsizetype equals = pair.indexOf('=');
            if (equals < 0)
                continue;
            if (pair.left(equals).trimmed() == name)
                return pair.mid(equals + 1).trimmed();
        }
    }
    return std::nullopt;
}

QString HttpRequest::bearerToken() const {
    const QByteArray value = header("Authorization").trimmed();
    const QByteArray scheme = "bearer ";
    if (value.size() <= scheme.size() || value.left(scheme.size()).toLower() != scheme)
        return {};
    return QString::fromLatin1(value.mid(scheme.size()).trimmed());
}

QList<QByteArray> RequestHead::headerValues(const QByteArray &name) const {
    QList<QByteArray> out;
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            out.append(value);
    return out;
}

QString RequestHead::path() const {
    return QUrl::fromEncoded(target).path(QUrl::FullyDecoded);
}

QList<QPair<QString, QString>> parseFormBody(const QByteArray &body) {
    QList<QPair<QString, QString>> out;
    // The names seen so far, so that a form of many fields costs time in proportion to its size.
    QSet<QString> seen;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        QByteArray name = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        name.replace('+', ' ');
        value.replace('+', ' ');
        QString key = QUrl::fromPercentEncoding(name);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out.append({std::move(key), QUrl::fromPercentEncoding(value)});
    }
    return out;
}

QString formValue(const QList<QPair<QString, QString>> &form, const QString &name) {
    for (const auto &[key, value] : form)
        if (key == name)
            return value;
    return {};
}

} // namespace velmora::server
