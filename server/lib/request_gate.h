#pragma once

#include "http_types.h"

#include <QHash>
#include <QTcpServer>

#include <functional>
#include <optional>

class QTimer;

namespace velmora::server {

// Accepts the TCP connections and looks at each request's head before the HTTP library sees any
// of it: the library reads a whole request into memory, body and all, before it hands it on, so
// whatever must be refused for its size or its Host has to be refused here. A request that
// passes goes to the library with the socket; one that does not is answered here and its body
// is read and thrown away, never kept.
//
// One request per connection: the answers close the connection, so no second request on it
// slips past this check.
class RequestGate final : public QTcpServer {
public:
    // The refusal for a request head, or none to let the request through. `localAddress` and
    // `localPort` are the connection's own end.
    using Screen = std::function<std::optional<HttpResponse>(
        const RequestHead &head, const QHostAddress &localAddress, quint16 localPort)>;

    static constexpr qsizetype maxHeadBytes = 32 * 1024;
    static constexpr int headTimeoutMs = 30 * 1000;
    // How long a refused request's body is read and dropped before the connection closes, so
    // that the client, still sending, gets to read the answer.
    static constexpr int lingerMs = 5 * 1000;
    static constexpr int maxWaitingConnections = 256;

    explicit RequestGate(Screen screen, QObject *parent = nullptr);
    ~RequestGate() override;

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct Waiting {
        QMetaObject::Connection onReadyRead;
        QMetaObject::Connection onDisconnected;
        QTimer *deadline = nullptr;
    };

    void inspect(QTcpSocket *socket);
    void admit(QTcpSocket *socket, const RequestHead &head, qint64 headBytes, qint64 bodyBytes);
    void refuse(QTcpSocket *socket, const HttpResponse &answer, const QByteArray &method, const QString &path,
                qint64 bytesToDrop);
    void stopWaiting(QTcpSocket *socket);

    Screen m_screen;
    QHash<QTcpSocket *, Waiting> m_waiting;
};

// Where a request head ends in `bytes` (the offset just past it), or nothing while it is not
// complete. Blank lines before the request line are skipped, as the HTTP library skips them.
std::optional<qsizetype> requestHeadEnd(const QByteArray &bytes);
// Reads a request head; nothing when it is not well formed.
std::optional<RequestHead> parseRequestHead(const QByteArray &head);
// The whole of an HTTP/1.1 answer as it goes over the wire, closing the connection.
QByteArray serializeClosingResponse(const HttpResponse &response);

} // namespace velmora::server
