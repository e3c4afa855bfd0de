#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class QTcpSocket;

namespace velmora::server {

// Keeps the connections whose request has not fully arrived within bounds: how many of them are
// open at once, and how long each may take. Each one holds a descriptor and a read buffer, so a
// client that opens many and sends little, or declares a large body and trickles it, would
// otherwise hold them for as long as it likes.
//
// A connection is watched from the moment it is accepted until its whole request (head and
// declared body) has arrived; after that, answering it is the server's own business. It is
// closed when
// - its request head is not complete within the idle time-out of connecting;
// - after the head, nothing arrives for the idle time-out;
// - after the head, the body falls behind the minimum rate: it gets the body time-out to begin
//   with and one more second for every `bodyMinBytesPerSecond` bytes received, as Apache's
//   mod_reqtimeout does;
// - the cap is reached when another connection comes in: the one idle longest (longest since a
//   byte of it arrived) makes room, so that a client holding many connections idle cannot lock
//   out the others.
//
// Time is the machine's monotonic time, not the server's clock: a step of the wall clock must
// neither close every connection at once nor keep them open, and the tests' clock, which stands
// still, must not freeze the time-outs.
class ConnectionWatch final : public QObject {
public:
    struct Limits {
        qsizetype maxConnections = 512;
        qint64 idleTimeoutMs = 30 * 1000;
        qint64 bodyTimeoutMs = 20 * 1000;   // 0: no limit on the body's time beyond the idle one
        qint64 bodyMinBytesPerSecond = 500; // 0: the body time-out does not grow
    };
    enum class Ending {
        headTooSlow, // the request head was not complete in time
        idle,        // nothing arrived for the idle time-out
        bodyTooSlow, // the body fell behind the minimum rate
        makingRoom,  // closed for a newcomer at the cap
    };
    // Closes a connection the watch has given up on (and no longer watches).
    using Close = std::function<void(QTcpSocket *socket, Ending why)>;

    ConnectionWatch(const Limits &limits, Close close, QObject *parent = nullptr);
    ~ConnectionWatch() override;

    const Limits &limits() const { return m_limits; }
    // How many connections are watched.
    qsizetype size() const { return m_watched.size(); }

    // Makes room for one more connection: at the cap, the one idle longest is closed. False when
    // no room could be made; the newcomer is then to be refused.
    bool makeRoom();
    // Watches a new connection while it sends its request head. Connect it before anything that
    // reads the head, so that what arrives counts as soon as it is seen.
    void watchHead(QTcpSocket *socket);
    // The head was let through: `requestBytes` is the whole request from the connection's first
    // byte, head and declared body, of which `headBytes` are the head. Nothing of it has been
    // read from the socket yet. `handOver` gives the socket to the HTTP library, whose reading
    // the watch steps around to count what arrives.
    void watchBody(QTcpSocket *socket, qint64 headBytes, qint64 requestBytes, const QString &requestLine,
                   const std::function<void()> &handOver);
    // Stops watching a connection (its request was refused, or it closed).
    void forget(QTcpSocket *socket);

private:
    using Clock = std::chrono::steady_clock;
    struct Watched {
        Clock::time_point connectedAt;
        Clock::time_point lastByteAt;
        bool headDone = false;
        // From here on only once the head is done.
        Clock::time_point headDoneAt;
        qint64 headBytes = 0;
        qint64 requestBytes = 0;
        qint64 received = 0;
        // What the HTTP library left unread after its last turn: it reads within a transaction,
        // so what it has taken no longer shows in bytesAvailable() though the buffer keeps it.
        qint64 leftByLibrary = 0;
        QString requestLine;
    };

    void beforeLibraryReads(QTcpSocket *socket);
    void afterLibraryRead(QTcpSocket *socket);
    void tick();
    void giveUp(QTcpSocket *socket, Ending why);
    std::chrono::milliseconds tickInterval() const;

    Limits m_limits;
    Close m_close;
    QHash<QTcpSocket *, Watched> m_watched;
    // One timer for all connections: a time-out is noticed within one tick of it.
    QTimer m_tick;
};

} // namespace velmora::server
