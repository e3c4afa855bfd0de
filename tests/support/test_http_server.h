#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <deque>
#include <functional>

// A real HTTP/1.1 server on loopback for tests. Each request is answered by the next scripted
// response (or by the handler, when one is set); every request is recorded as received.
// An answer marked `held` waits until the test releases it: a test that must act while a request
// is on its way holds the answer instead of hoping a delay is long enough.
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;                    // path and query
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
        QByteArray path() const {
            return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        }
    };
    struct Response {
        int status = 200;
        QByteArray body = "{}";
        QList<QPair<QByteArray, QByteArray>> headers = {{"Content-Type", "application/json"}};
        bool held = false;     // kept until releaseHeld(); never sent if not released
        bool drop = false;     // close the connection without answering
        int cutBodyAfter = -1; // send only this many body bytes, then reset the connection
    };

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;
    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &path = {}) const;

    void enqueue(const Response &response) { m_script.push_back(response); }
    void setHandler(std::function<Response(const Request &)> handler) { m_handler = std::move(handler); }
    QList<Request> received() const { return m_received; }
    int receivedCount() const { return int(m_received.size()); }

    // Answers held so far and not yet released.
    int heldCount() const { return int(m_held.size()); }
    // Sends every held answer, in the order the requests came (to connections still open).
    void releaseHeld();

signals:
    void requestReceived(int index);
    void answerHeld(int heldCount);

private:
    void onConnection();
    void tryParse(class QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);

    QTcpServer m_server;
    std::deque<Response> m_script;
    std::function<Response(const Request &)> m_handler;
    QList<Request> m_received;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    std::deque<std::function<void()>> m_held;
};
