#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A loopback server that takes connections and never answers: the server of a link that went
// dead. With `Stall` it does not even read, so a large upload stops part way once the socket
// buffers are full; with `Swallow` it reads every byte, so the request goes out in full and the
// wait is for an answer that never comes.
class UnansweringServer {
public:
    enum class Mode { Stall, Swallow };

    explicit UnansweringServer(Mode mode) : m_mode(mode) {}

    bool listen() {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) { // children of the server
                ++m_connections;
                if (m_mode == Mode::Stall)
                    socket->setReadBufferSize(1); // stop taking bytes off the wire
                else
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    int connections() const { return m_connections; }

private:
    Mode m_mode;
    QTcpServer m_server;
    int m_connections = 0;
};
