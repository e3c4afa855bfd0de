#pragma once

#include "connection_watch.h"
#include "http_types.h"

#include <QHash>
#include <QTcpServer>

#include <functional>
#include <optional>

namespace velmora::server {

// Accepts the TCP connections and looks at each request's head before the HTTP library sees any
// of it: the library reads a whole request into memory, body and all, before it hands it on, so
// whatever must be refused for its size or its Host has to be refused here. A request that
// passes goes to the library with the socket; one that does not is answered here and its body
// is read and thrown away, never kept.
//
// One request per connection: the answers close the connection, so no second request on it
// slips past this check.
//
// Until a connection's request has fully arrived, the gate's watch keeps it to the connection
// limits (how many are held, how long each may take); a connection it gives up on gets a 408 or,
// to make room for a newcomer, is closed outright.
class RequestGate final : public QTcpServer {
public:
    // The refusal for a request head, or none to let the request through. `localAddress` and
    // `localPort` are the connection's own end.
    using Screen = std::function<std::optional<HttpResponse>(
        const RequestHead &head, const QHostAddress &localAddress, quint16 localPort)>;

    static constexpr qsizetype maxHeadBytes = 32 * 1024;
    // How long a refused request's body is read and dropped before the connection closes, so
    // that the client, still sending, gets to read the answer.
    static constexpr int lingerMs = 5 * 1000;

    RequestGate(Screen screen, const ConnectionWatch::Limits &limits, QObject *parent = nullptr);
    ~RequestGate() override;

    // How many connections are held for a request that has not fully arrived.
    qsizetype heldConnections() const { return m_watch.size(); }

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct Waiting {
        QMetaObject::Connection onReadyRead;
        QMetaObject::Connection onDisconnected;
    };

    void inspect(QTcpSocket *socket);
    void admit(QTcpSocket *socket, const RequestHead &head, qint64 headBytes, qint64 bodyBytes);
    void refuse(QTcpSocket *socket, const HttpResponse &answer, const QByteArray &method, const QString &path,
                qint64 bytesToDrop);
    void stopWaiting(QTcpSocket *socket);
    void dropConnection(QTcpSocket *socket, ConnectionWatch::Ending why);

    Screen m_screen;
    QHash<QTcpSocket *, Waiting> m_waiting;
    ConnectionWatch m_watch;
};

// Where a request head ends in `bytes` (the offset just past it), or nothing while it is not
// complete. Blank lines before the request line are skipped, as the HTTP library skips them.
std::optional<qsizetype> requestHeadEnd(const QByteArray &bytes);
// Reads a request head; nothing when it is not well formed.
std::optional<RequestHead> parseRequestHead(const QByteArray &head);
// The whole of an HTTP/1.1 answer as it goes over the wire, closing the connection.
QByteArray serializeClosingResponse(const HttpResponse &response);

} // namespace velmora::server
