#include "connection_watch.h"

#include "server_log.h"

#include <QTcpSocket>

#include <algorithm>

namespace velmora::server {
namespace {
using std::chrono::milliseconds;

QString seconds(qint64 ms) {
    return QString::number(double(ms) / 1000.0, 'g', 4);
}
} // namespace

ConnectionWatch::ConnectionWatch(const Limits &limits, Close close, QObject *parent)
    : QObject(parent), m_limits(limits), m_close(std::move(close)) {
    m_tick.callOnTimeout(this, &ConnectionWatch::tick);
}

ConnectionWatch::~ConnectionWatch() = default;

milliseconds ConnectionWatch::tickInterval() const {
    qint64 shortest = m_limits.idleTimeoutMs;
    if (m_limits.bodyTimeoutMs > 0)
        shortest = std::min(shortest, m_limits.bodyTimeoutMs);
    // A quarter of the shortest time-out: late by a few per cent at most, and no more than four
    // wake-ups a second however short the limits.
    return milliseconds(std::clamp<qint64>(shortest / 4, 250, 1000));
}

bool ConnectionWatch::makeRoom() {
    while (m_watched.size() >= m_limits.maxConnections) {
        // A scan rather than an order kept by time: a few hundred entries, and only at the cap.
        auto idlest = m_watched.cend();
        for (auto it = m_watched.cbegin(); it != m_watched.cend(); ++it)
            if (idlest == m_watched.cend() || it->lastByteAt < idlest->lastByteAt)
                idlest = it;
        if (idlest == m_watched.cend())
            return false;
        giveUp(idlest.key(), Ending::makingRoom);
    }
    return true;
}

void ConnectionWatch::watchHead(QTcpSocket *socket) {
    Watched watched;
    watched.connectedAt = watched.lastByteAt = Clock::now();
    m_watched.insert(socket, watched);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        const auto it = m_watched.find(socket);
        if (it != m_watched.end() && !it->headDone)
            it->lastByteAt = Clock::now();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    if (!m_tick.isActive())
        m_tick.start(tickInterval());
}

void ConnectionWatch::watchBody(QTcpSocket *socket, qint64 headBytes, qint64 requestBytes,
                                const QString &requestLine, const std::function<void()> &handOver) {
    const auto it = m_watched.find(socket);
    if (it == m_watched.end()) {
        handOver();
        return;
    }
    it->headDone = true;
    it->headDoneAt = Clock::now();
    it->headBytes = headBytes;
    it->requestBytes = requestBytes;
    // Nothing was read yet: the gate only looked.
    it->received = it->leftByLibrary = socket->bytesAvailable();
    it->requestLine = requestLine;
    if (it->received >= requestBytes) {
        forget(socket);
        handOver();
        return;
    }
    // Signals reach their slots in the order they were connected: this one sees what arrived
    // before the library takes it, the one after sees what the library left.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { beforeLibraryReads(socket); });
    handOver();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { afterLibraryRead(socket); });
}

void ConnectionWatch::beforeLibraryReads(QTcpSocket *socket) {
    const auto it = m_watched.find(socket);
    if (it == m_watched.end())
        return;
    const qint64 unread = socket->bytesAvailable();
    if (unread > it->leftByLibrary) {
        it->received += unread - it->leftByLibrary;
        it->lastByteAt = Clock::now();
    }
    it->leftByLibrary = unread;
    if (it->received >= it->requestBytes)
        forget(socket); // complete: the library answers it from here
}

void ConnectionWatch::afterLibraryRead(QTcpSocket *socket) {
    const auto it = m_watched.find(socket);
    if (it != m_watched.end())
        it->leftByLibrary = socket->bytesAvailable();
}

void ConnectionWatch::forget(QTcpSocket *socket) {
    if (m_watched.remove(socket))
        socket->disconnect(this);
    if (m_watched.isEmpty())
        m_tick.stop();
}

void ConnectionWatch::tick() {
    const Clock::time_point now = Clock::now();
    const milliseconds idle(m_limits.idleTimeoutMs);
    QList<std::pair<QTcpSocket *, Ending>> late;
    for (auto it = m_watched.cbegin(); it != m_watched.cend(); ++it) {
        const Watched &watched = it.value();
        if (!watched.headDone) {
            if (now - watched.connectedAt >= idle)
                late.append({it.key(), Ending::headTooSlow});
            continue;
        }
        if (now - watched.lastByteAt >= idle) {
            late.append({it.key(), Ending::idle});
            continue;
        }
        if (m_limits.bodyTimeoutMs <= 0)
            continue;
        const qint64 bodyBytes = std::max<qint64>(0, watched.received - watched.headBytes);
        const qint64 earnedMs =
            m_limits.bodyMinBytesPerSecond > 0 ? bodyBytes * 1000 / m_limits.bodyMinBytesPerSecond : 0;
        if (now >= watched.headDoneAt + milliseconds(m_limits.bodyTimeoutMs + earnedMs))
            late.append({it.key(), Ending::bodyTooSlow});
    }
    // Closed after the scan: closing one takes it out of the table.
    for (const auto &[socket, why] : late)
        giveUp(socket, why);
}

void ConnectionWatch::giveUp(QTcpSocket *socket, Ending why) {
    const auto it = m_watched.constFind(socket);
    if (it == m_watched.cend())
        return;
    const Watched watched = *it;
    const qint64 idleMs = std::chrono::duration_cast<milliseconds>(Clock::now() - watched.lastByteAt).count();
    const QString progress = QStringLiteral("%1 of %2 bytes").arg(watched.received).arg(watched.requestBytes);
    switch (why) {
    case Ending::headTooSlow:
        qCInfo(lcServer).noquote() << QStringLiteral(
                                          "Closed a connection: no complete request head within %1 s")
                                          .arg(seconds(m_limits.idleTimeoutMs));
        break;
    case Ending::idle:
        qCInfo(lcServer).noquote() << QStringLiteral("%1 -> 408 (nothing received for %2 s; %3)")
                                          .arg(watched.requestLine, seconds(idleMs), progress);
        break;
    case Ending::bodyTooSlow:
        qCInfo(lcServer).noquote() << QStringLiteral(
                                          "%1 -> 408 (the body came slower than %2 bytes a second; %3)")
                                          .arg(watched.requestLine,
                                               QString::number(m_limits.bodyMinBytesPerSecond), progress);
        break;
    case Ending::makingRoom:
        qCInfo(lcServer).noquote()
            << QStringLiteral("Closed the connection idle longest (%1 s) to make room: at most %2 are held")
                   .arg(seconds(idleMs), QString::number(m_limits.maxConnections));
        break;
    }
    forget(socket);
    m_close(socket, why);
}

} // namespace velmora::server
