#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace velmora::server {

struct MultipartPart {
    QByteArray name;
    std::optional<QByteArray> fileName; // as the sender named it; never used as a path
    QByteArray contentType;
    QByteArray body;
};

struct MultipartResult {
    QList<MultipartPart> parts;
    QString error; // empty when the body was read
};

// Reads a multipart/form-data body. `contentType` is the request's Content-Type header, which
// carries the boundary.
MultipartResult parseMultipart(const QByteArray &contentType, const QByteArray &body);

} // namespace velmora::server
