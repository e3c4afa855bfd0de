#pragma once

#include <QByteArray>

// Parts of a multipart/form-data body as the loopback server received it.

// The file name of the first file part; empty when there is none.
inline QByteArray fileNameOf(const QByteArray &multipart) {
    const qsizetype at = multipart.indexOf("filename=\"");
    if (at < 0)
        return {};
    const qsizetype start = at + 10;
    return multipart.mid(start, multipart.indexOf('"', start) - start);
}

// The value of the text field `name`; empty when there is none.
inline QByteArray fieldOf(const QByteArray &multipart, const QByteArray &name) {
    const qsizetype at = multipart.indexOf("name=\"" + name + "\"");
    if (at < 0)
        return {};
    const qsizetype start = multipart.indexOf("\r\n\r\n", at) + 4;
    return multipart.mid(start, multipart.indexOf("\r\n", start) - start);
}
