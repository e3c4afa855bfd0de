#pragma once

#include "server_clock.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <map>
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

    static constexpr qsizetype defaultMaxSessions = 10000;
    static constexpr qsizetype defaultMaxAnonymousSessions = 1000;

    // At most `maxSessions` sessions, of which at most `maxAnonymous` are not signed in.
    explicit WebSessions(const ServerClock &clock, qsizetype maxSessions = defaultMaxSessions,
                         qsizetype maxAnonymous = defaultMaxAnonymousSessions);

    // The new session's cookie value. Making room drops the oldest anonymous session first; a
    // signed-in session goes only when there is no anonymous one left.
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
        quint64 anonymousOrder = 0; // the place in m_anonymous, for an anonymous session
        qint64 createdAt = 0;
        qint64 lastSeenAt = 0;
        QHash<QByteArray, qint64> formTokens; // token hash -> expiry
    };
    using Sessions = QHash<QByteArray, Session>;

    Session *find(const QByteArray &cookie);
    void dropExpired();
    Sessions::iterator erase(Sessions::iterator it);
    void dropOldestAnonymous();
    void dropLeastRecentSignedIn();

    const ServerClock &m_clock;
    const qsizetype m_maxSessions;
    const qsizetype m_maxAnonymous;
    Sessions m_sessions; // by the hash of the cookie
    // The anonymous sessions in the order they were made: cheap to find the oldest, which is what
    // a flood of cookieless visits pushes out, instead of somebody's signed-in session.
    std::map<quint64, QByteArray> m_anonymous;
    quint64 m_nextOrder = 1;
};

} // namespace velmora::server
