#pragma once

#include <QHostAddress>
#include <QString>
#include <QUrl>

namespace velmora::server {

// PBKDF2-HMAC-SHA256 rounds of a stored password.
inline constexpr int defaultPasswordIterations = 310000;

struct ServerOptions {
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 8787; // 0: any free port
    QString dataDir;
    // The address people and the application reach the server at, for the verification links.
    // Empty: http://<listen address>:<port>.
    QUrl publicUrl;
    qint64 accessTtlSeconds = 3600;
    qint64 refreshTtlSeconds = 30 * 24 * 3600;
    // A refresh token that was replaced and comes back within this many seconds is answered with a
    // new pair instead of ending its sign-in session: the answer that carried its replacement may
    // have been lost on the way. 0: never.
    qint64 refreshGraceSeconds = 30;
    qint64 deviceCodeTtlSeconds = 600;
    int pollIntervalSeconds = 3;
    qint64 maxUploadBytes = 10 * 1024 * 1024; // a whole screenshot request
    qint64 maxJsonBytes = 4 * 1024 * 1024;
    // PBKDF2 rounds for the demo account's password; tests lower it, everything else keeps it.
    int passwordIterations = defaultPasswordIterations;
    // Browser sessions kept in memory, and how many of them may be anonymous (a visit before
    // signing in).
    qsizetype maxWebSessions = 10000;
    qsizetype maxAnonymousWebSessions = 1000;
    // How often expired refresh tokens and device codes are deleted (also at every start).
    qint64 pruneIntervalMs = 10 * 60 * 1000;
    // The TLS proxy in front of the server, if any: from it alone, the client's address is taken
    // from the last X-Forwarded-For entry (the one the proxy added); from anyone else that header
    // is ignored. Null: no proxy, every request's address is the connection's.
    QHostAddress trustedProxy;

    // Connections whose request has not fully arrived (see ConnectionWatch).
    // At most this many at once; a newcomer at the cap closes the one idle longest. 512 is half the
    // usual limit of 1024 open files a process gets: the other half stays for the database, the
    // screenshots being written and the answers still being sent.
    qsizetype maxConnections = 512;
    // Nothing received for this long closes a connection; its request head must be complete within
    // that time of connecting.
    qint64 idleTimeoutMs = 30 * 1000;
    // A body must be complete within this time of its head, plus one second for every
    // `bodyMinBytesPerSecond` bytes of it received. 0: no such limit (the idle one still holds).
    qint64 bodyTimeoutMs = 20 * 1000;
    // 0: the body time-out does not grow.
    qint64 bodyMinBytesPerSecond = 500;
};

} // namespace velmora::server
