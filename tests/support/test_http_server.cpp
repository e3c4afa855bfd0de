#include "test_http_server.h"

#include <QPointer>
#include <QTcpSocket>

#include <utility>

TestHttpServer::TestHttpServer(QObject *parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onConnection);
}

TestHttpServer::~TestHttpServer() {
    // The connections go first: their handlers use the buffers below.
    const auto sockets = m_server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
}

bool TestHttpServer::listen() {
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl TestHttpServer::url(const QString &path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void TestHttpServer::onConnection() {
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { tryParse(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void TestHttpServer::tryParse(QTcpSocket *socket) {
    m_buffers[socket] += socket->readAll();
    for (;;) {
        // Answering may close the connection and drop its buffer: look it up on every pass.
        if (!m_buffers.contains(socket))
            return;
        QByteArray &buffer = m_buffers[socket];
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                // Kept as sent (only the separator's blank and the line end go), so a test can
                // see a trailing blank in a value.
                QByteArray value = lines[i].mid(colon + 1);
                if (value.endsWith('\r'))
                    value.chop(1);
                if (value.startsWith(' '))
                    value.remove(0, 1);
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), value);
            }
        }
        qsizetype consumed = headerEnd + 4;
        if (request.header("transfer-encoding").toLower() == "chunked") {
            QByteArray body;
            qsizetype pos = consumed;
            for (;;) {
                const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
                if (lineEnd < 0)
                    return;
                bool ok = false;
                const qsizetype size = buffer.mid(pos, lineEnd - pos).trimmed().toLongLong(&ok, 16);
                if (!ok)
                    return;
                if (buffer.size() < lineEnd + 2 + size + 2)
                    return;
                body += buffer.mid(lineEnd + 2, size);
                pos = lineEnd + 2 + size + 2;
                if (size == 0)
                    break;
            }
            request.body = body;
            consumed = pos;
        } else {
            const qsizetype length = request.header("content-length").toLongLong();
            if (buffer.size() < consumed + length)
                return;
            request.body = buffer.mid(consumed, length);
            consumed += length;
        }
        buffer.remove(0, consumed);
        m_received.append(request);
        emit requestReceived(int(m_received.size()) - 1);
        answer(socket, request);
    }
}

void TestHttpServer::answer(QTcpSocket *socket, const Request &request) {
    Response response;
    if (m_handler) {
        response = m_handler(request);
    } else if (!m_script.empty()) {
        response = m_script.front();
        m_script.pop_front();
    }
    QPointer<QTcpSocket> target(socket);
    auto send = [target, response] {
        if (!target)
            return;
        if (response.drop) {
            target->abort();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
        for (const auto &[name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        out +=
            "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
        if (response.cutBodyAfter >= 0) {
            target->write(out + response.body.left(response.cutBodyAfter));
            target->flush();
            target->abort();
            return;
        }
        out += response.body;
        target->write(out);
        target->disconnectFromHost();
    };
    if (response.held) {
        m_held.push_back(send);
        emit answerHeld(heldCount());
        return;
    }
    send();
}

void TestHttpServer::releaseHeld() {
    // Sending may make the client ask again, and that answer may be held anew: only those held
    // now go out.
    const std::deque<std::function<void()>> held = std::exchange(m_held, {});
    for (const auto &send : held)
        send();
}
