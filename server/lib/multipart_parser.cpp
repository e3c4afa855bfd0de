#include "multipart_parser.h"

namespace velmora::server {
namespace {

// Splits "a; b=\"x;y\"; c" at the semicolons that are not inside quotes.
QList<QByteArray> splitParameters(const QByteArray &value) {
    QList<QByteArray> out;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '"')
            quoted = !quoted;
        if (c == '\\' && quoted && i + 1 < value.size()) {
            current += c;
            current += value[++i];
            continue;
        }
        if (c == ';' && !quoted) {
            out.append(current.trimmed());
            current.clear();
            continue;
        }
        current += c;
    }
    out.append(current.trimmed());
    return out;
}

QByteArray unquote(QByteArray value) {
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
        QByteArray out;
        for (qsizetype i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\' && i + 2 < value.size())
                ++i;
            out += value[i];
        }
        return out;
    }
    return value;
}

// The value of parameter `name` in a header value such as Content-Type or Content-Disposition.
std::optional<QByteArray> parameter(const QByteArray &headerValue, const QByteArray &name) {
    const QList<QByteArray> items = splitParameters(headerValue);
    for (qsizetype i = 1; i < items.size(); ++i) {
        const qsizetype equals = items[i].indexOf('=');
        if (equals > 0 && items[i].left(equals).trimmed().toLower() == name)
            return unquote(items[i].mid(equals + 1));
    }
    return std::nullopt;
}

MultipartResult failure(const char *message) {
    MultipartResult out;
    out.error = QString::fromLatin1(message);
    return out;
}

} // namespace

MultipartResult parseMultipart(const QByteArray &contentType, const QByteArray &body) {
    const QList<QByteArray> typeItems = splitParameters(contentType);
    if (typeItems.isEmpty() || typeItems.first().toLower() != "multipart/form-data")
        return failure("Expected a multipart/form-data body");
    const std::optional<QByteArray> boundary = parameter(contentType, "boundary");
    if (!boundary || boundary->isEmpty() || boundary->size() > 200)
        return failure("The multipart body has no usable boundary");

    const QByteArray delimiter = "--" + *boundary;
    const QByteArray nextDelimiter = "\r\n" + delimiter;
    qsizetype position = 0;
    if (body.startsWith(delimiter)) {
        position = delimiter.size();
    } else {
        // Anything before the first delimiter is a preamble, which carries no data.
        const qsizetype first = body.indexOf(nextDelimiter);
        if (first < 0)
            return failure("The multipart body is incomplete");
        position = first + nextDelimiter.size();
    }

    MultipartResult out;
    while (true) {
        if (body.mid(position, 2) == "--")
            return out; // the closing delimiter
        if (body.mid(position, 2) != "\r\n")
            return failure("The multipart body is malformed");
        position += 2;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", position);
        if (headersEnd < 0)
            return failure("The multipart body is incomplete");
        const qsizetype partEnd = body.indexOf(nextDelimiter, headersEnd + 4);
        if (partEnd < 0)
            return failure("The multipart body is incomplete");

        MultipartPart part;
        bool hasDisposition = false;
        for (const QByteArray &line : body.mid(position, headersEnd - position).split('\n')) {
            const QByteArray header = line.trimmed();
            const qsizetype colon = header.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray key = header.left(colon).trimmed().toLower();
            const QByteArray value = header.mid(colon + 1).trimmed();
            if (key == "content-disposition") {
                if (splitParameters(value).first().toLower() != "form-data")
                    return failure("A multipart part is not form data");
                hasDisposition = true;
                part.name = parameter(value, "name").value_or(QByteArray());
                part.fileName = parameter(value, "filename");
            } else if (key == "content-type") {
                part.contentType = value;
            }
        }
        if (!hasDisposition || part.name.isEmpty())
            return failure("A multipart part has no name");
        part.body = body.mid(headersEnd + 4, partEnd - headersEnd - 4);
        out.parts.append(std::move(part));
        position = partEnd + nextDelimiter.size();
    }
}

} // namespace velmora::server
