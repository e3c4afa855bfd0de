#pragma once

#include "server_clock.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace velmora::server {

// Browser sessions of the server's own pages, kept in memory (a restart signs everybody out).
// A visitor gets an anonymous session before signing in, so that the sign-in form itself carries a
// form token; signing in replaces it with a new session. Every form gets a fresh single-use token
// bound to its session, which is what protects the pages' POSTs against cross-site requests.
class WebSessions {
public:
    static constexpr const char *cookieName = "velmora_session";
    static constexpr qint64 idleLimitMs = 2 * 3600 * 1000;
    static constexpr qint64 absoluteLimitMs = 12 * 3600 * 1000;
    static constexpr qint64 formTokenLifetimeMs = 3600 * 1000;

    explicit WebSessions(const ServerClock &clock);

    // The new session's cookie value.
    QByteArray create(const QString &userId);
    // The signed-in user of a live session ("" for an anonymous one); none when the cookie names
    // no live session. Using a session keeps it alive.
    std::optional<QString> userOf(const QByteArray &cookie);
    void remove(const QByteArray &cookie);

    QString issueFormToken(const QByteArray &cookie);
    // True once for a token issued to this session and not yet expired.
    bool consumeFormToken(const QByteArray &cookie, const QString &token);

    // "velmora_session=...; Path=/; HttpOnly; SameSite=Lax"
    static QByteArray setCookieHeader(const QByteArray &cookie);
    static QByteArray clearCookieHeader();

private:
    struct Session {
        QString userId;
        qint64 createdAt = 0;
        qint64 lastSeenAt = 0;
        QHash<QByteArray, qint64> formTokens; // token hash -> expiry
    };

    Session *find(const QByteArray &cookie);
    void dropExpired();

    const ServerClock &m_clock;
    QHash<QByteArray, Session> m_sessions; // by the hash of the cookie
};

} // namespace velmora::server
