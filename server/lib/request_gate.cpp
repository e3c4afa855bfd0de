#include "request_gate.h"

#include "server_log.h"

#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

namespace velmora::server {
namespace {
// Room in the read buffer beyond the request a connection was let through with: what a client
// may send early, but nowhere near a body the limits would refuse.
constexpr qint64 readBufferSlack = 4096;

bool isBlank(char c) {
    return c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '\v';
}

bool isToken(const QByteArray &text) {
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c))
            return false;
    }
    return true;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 421:
        return "Misdirected Request";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

qint64 declaredLength(const RequestHead &head) {
    const QList<QByteArray> values = head.headerValues("Content-Length");
    bool ok = false;
    const qint64 length = values.isEmpty() ? 0 : values.first().trimmed().toLongLong(&ok);
    return ok && length > 0 ? length : 0;
}
} // namespace

std::optional<qsizetype> requestHeadEnd(const QByteArray &bytes) {
    qsizetype start = 0;
    while (start < bytes.size() && isBlank(bytes[start]))
        ++start;
    const qsizetype lineEnd = bytes.indexOf('\n', start);
    if (lineEnd < 0)
        return std::nullopt;
    const QByteArrayView rest = QByteArrayView(bytes).sliced(lineEnd + 1);
    // No headers at all: the request line is followed by an empty line.
    if (rest.startsWith("\r\n"))
        return lineEnd + 3;
    if (rest.startsWith("\n"))
        return lineEnd + 2;
    const qsizetype crlf = bytes.indexOf("\n\r\n", lineEnd + 1);
    const qsizetype lf = bytes.indexOf("\n\n", lineEnd + 1);
    if (crlf < 0 && lf < 0)
        return std::nullopt;
    if (lf < 0 || (crlf >= 0 && crlf < lf))
        return crlf + 3;
    return lf + 2;
}

std::optional<RequestHead> parseRequestHead(const QByteArray &head) {
    QList<QByteArray> lines = head.split('\n');
    while (!lines.isEmpty() && lines.first().trimmed().isEmpty())
        lines.removeFirst();
    if (lines.isEmpty())
        return std::nullopt;
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);

    QList<QByteArray> parts;
    for (const QByteArray &part : lines.first().split(' '))
        if (!part.isEmpty())
            parts.append(part);
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[2].startsWith("HTTP/1."))
        return std::nullopt;
    RequestHead out;
    out.method = parts[0];
    out.target = parts[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // A name with blanks around it or a folded line are ways to make two readers of one
        // request disagree about its headers.
        if (colon <= 0 || !isToken(line.left(colon)))
            return std::nullopt;
        out.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return out;
}

QByteArray serializeClosingResponse(const HttpResponse &response) {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + response.body;
}

RequestGate::RequestGate(Screen screen, const ConnectionWatch::Limits &limits, QObject *parent)
    : QTcpServer(parent), m_screen(std::move(screen)),
      m_watch(limits,
              [this](QTcpSocket *socket, ConnectionWatch::Ending why) { dropConnection(socket, why); }) {}

RequestGate::~RequestGate() = default;

void RequestGate::incomingConnection(qintptr handle) {
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        ::close(static_cast<int>(handle));
        delete socket;
        return;
    }
    if (!m_watch.makeRoom()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Watched first: its count of what arrives comes before the look at the head.
    m_watch.watchHead(socket);
    Waiting waiting;
    waiting.onReadyRead = connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
    waiting.onDisconnected = connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        stopWaiting(socket);
        socket->deleteLater();
    });
    m_waiting.insert(socket, waiting);
    if (socket->bytesAvailable() > 0)
        inspect(socket);
}

void RequestGate::stopWaiting(QTcpSocket *socket) {
    const auto it = m_waiting.find(socket);
    if (it == m_waiting.end())
        return;
    disconnect(it->onReadyRead);
    disconnect(it->onDisconnected);
    m_waiting.erase(it);
}

void RequestGate::dropConnection(QTcpSocket *socket, ConnectionWatch::Ending why) {
    // Still waiting for its head: nobody else owns the socket, and nothing more of it is looked at.
    if (m_waiting.contains(socket)) {
        stopWaiting(socket);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
    if (why == ConnectionWatch::Ending::makingRoom) {
        socket->abort();
        return;
    }
    HttpResponse late;
    late.status = 408;
    late.contentType = "text/plain; charset=utf-8";
    late.body = "The request did not arrive in time\n";
    socket->write(serializeClosingResponse(late));
    socket->disconnectFromHost();
    // A client that reads nothing cannot keep it open for the answer either.
    QTimer::singleShot(lingerMs, socket, [socket] { socket->abort(); });
}

void RequestGate::inspect(QTcpSocket *socket) {
    // Looked at, not read: what passes reaches the HTTP library untouched.
    const QByteArray buffered = socket->peek(std::min<qint64>(socket->bytesAvailable(), maxHeadBytes + 1));
    const std::optional<qsizetype> end = requestHeadEnd(buffered.left(maxHeadBytes));
    if (!end) {
        if (buffered.size() > maxHeadBytes) {
            HttpResponse tooLong;
            tooLong.status = 431;
            tooLong.contentType = "text/plain; charset=utf-8";
            tooLong.body = "The request head is too large\n";
            refuse(socket, tooLong, "?", QString(), -1);
        }
        return;
    }
    const std::optional<RequestHead> head = parseRequestHead(buffered.left(*end));
    if (!head) {
        HttpResponse malformed;
        malformed.status = 400;
        malformed.contentType = "text/plain; charset=utf-8";
        malformed.body = "The request is not well-formed HTTP\n";
        refuse(socket, malformed, "?", QString(), -1);
        return;
    }
    if (const std::optional<HttpResponse> refusal =
            m_screen(*head, socket->localAddress(), socket->localPort())) {
        const qint64 length = declaredLength(*head);
        refuse(socket, *refusal, head->method, head->path(), *end + length);
        return;
    }
    admit(socket, *head, *end, declaredLength(*head));
}

void RequestGate::admit(QTcpSocket *socket, const RequestHead &head, qint64 headBytes, qint64 bodyBytes) {
    stopWaiting(socket);
    // The library keeps everything it has read of a request until the request is complete; the
    // buffer cap is what holds it to the length that was just let through.
    socket->setReadBufferSize(headBytes + bodyBytes + readBufferSlack);
    if (bodyBytes > 0) {
        for (const QByteArray &expect : head.headerValues("Expect"))
            if (expect.trimmed().compare("100-continue", Qt::CaseInsensitive) == 0)
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    const QString requestLine =
        QString::fromLatin1(head.method) + QLatin1Char(' ') + loggablePath(head.path());
    m_watch.watchBody(socket, headBytes, headBytes + bodyBytes, requestLine, [this, socket] {
        addPendingConnection(socket);
        // The library takes the socket, and connects to it, within that call: what the watch
        // connects next runs after the library's reading.
        Q_ASSERT(!hasPendingConnections());
    });
    // The library listens to the socket from now on; what arrived before is waiting for it.
    QMetaObject::invokeMethod(socket, &QAbstractSocket::readyRead, Qt::QueuedConnection);
}

void RequestGate::refuse(QTcpSocket *socket, const HttpResponse &answer, const QByteArray &method,
                         const QString &path, qint64 bytesToDrop) {
    stopWaiting(socket);
    // Not held any more: its own linger time below bounds it.
    m_watch.forget(socket);
    qCInfo(lcServer).noquote() << QStringLiteral("%1 %2 -> %3 (refused before the body)")
                                      .arg(QString::fromLatin1(isToken(method) ? method : "?"),
                                           loggablePath(path), QString::number(answer.status));
    socket->write(serializeClosingResponse(answer));

    // Read and drop what the client still sends of the request, then close. Closing at once
    // could reset the connection under a client that is still sending and lose the answer.
    auto *linger = new QTimer(socket);
    linger->setSingleShot(true);
    connect(linger, &QTimer::timeout, socket, [socket] { socket->disconnectFromHost(); });
    linger->start(lingerMs);
    // Nothing of the request was read yet: `bytesToDrop` counts from its first byte. Unknown
    // (negative): drop until the client closes or the linger time is over.
    auto remaining = std::make_shared<qint64>(bytesToDrop);
    const auto drop = [socket, remaining] {
        char sink[16 * 1024];
        while (socket->bytesAvailable() > 0) {
            const qint64 got = socket->read(sink, sizeof sink);
            if (got <= 0)
                break;
            if (*remaining >= 0)
                *remaining = std::max<qint64>(0, *remaining - got);
        }
        if (*remaining == 0 && socket->state() == QAbstractSocket::ConnectedState)
            socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::readyRead, socket, drop);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    drop();
}

} // namespace velmora::server
