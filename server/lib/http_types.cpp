#include "http_types.h"

#include <QUrl>

namespace velmora::server {

QByteArray HttpRequest::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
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

QList<QPair<QString, QString>> parseFormBody(const QByteArray &body) {
    QList<QPair<QString, QString>> out;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        QByteArray name = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        name.replace('+', ' ');
        value.replace('+', ' ');
        const QString key = QUrl::fromPercentEncoding(name);
        bool seen = false;
        for (const auto &existing : out)
            seen = seen || existing.first == key;
        if (!seen)
            out.append({key, QUrl::fromPercentEncoding(value)});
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
