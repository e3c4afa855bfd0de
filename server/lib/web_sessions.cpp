#include "web_sessions.h"

#include "secrets.h"

namespace velmora::server {
namespace {
constexpr qsizetype maxSessions = 10000;
constexpr qsizetype maxFormTokensPerSession = 50;
} // namespace

WebSessions::WebSessions(const ServerClock &clock) : m_clock(clock) {}

QByteArray WebSessions::create(const QString &userId) {
    dropExpired();
    if (m_sessions.size() >= maxSessions) {
        // Full of sessions nobody finished: the oldest anonymous ones go first.
        auto oldest = m_sessions.end();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (oldest == m_sessions.end() || it->lastSeenAt < oldest->lastSeenAt)
                oldest = it;
        if (oldest != m_sessions.end())
            m_sessions.erase(oldest);
    }
    const QByteArray cookie = secrets::randomToken(32).toLatin1();
    Session session;
    session.userId = userId;
    session.createdAt = session.lastSeenAt = m_clock.nowMs();
    m_sessions.insert(secrets::sha256Hex(cookie), session);
    return cookie;
}

WebSessions::Session *WebSessions::find(const QByteArray &cookie) {
    if (cookie.isEmpty() || cookie.size() > 200)
        return nullptr;
    const auto it = m_sessions.find(secrets::sha256Hex(cookie));
    if (it == m_sessions.end())
        return nullptr;
    const qint64 now = m_clock.nowMs();
    if (now - it->lastSeenAt > idleLimitMs || now - it->createdAt > absoluteLimitMs) {
        m_sessions.erase(it);
        return nullptr;
    }
    it->lastSeenAt = now;
    return &*it;
}

std::optional<QString> WebSessions::userOf(const QByteArray &cookie) {
    if (Session *session = find(cookie))
        return session->userId;
    return std::nullopt;
}

void WebSessions::remove(const QByteArray &cookie) {
    m_sessions.remove(secrets::sha256Hex(cookie));
}

QString WebSessions::issueFormToken(const QByteArray &cookie) {
    Session *session = find(cookie);
    if (!session)
        return {};
    const qint64 now = m_clock.nowMs();
    for (auto it = session->formTokens.begin(); it != session->formTokens.end();)
        it = it.value() < now ? session->formTokens.erase(it) : std::next(it);
    if (session->formTokens.size() >= maxFormTokensPerSession) {
        auto soonest = session->formTokens.begin();
        for (auto it = session->formTokens.begin(); it != session->formTokens.end(); ++it)
            if (it.value() < soonest.value())
                soonest = it;
        session->formTokens.erase(soonest);
    }
    const QString token = secrets::randomToken(24);
    session->formTokens.insert(secrets::sha256Hex(token.toLatin1()), now + formTokenLifetimeMs);
    return token;
}

bool WebSessions::consumeFormToken(const QByteArray &cookie, const QString &token) {
    Session *session = find(cookie);
    if (!session || token.isEmpty() || token.size() > 200)
        return false;
    const auto it = session->formTokens.find(secrets::sha256Hex(token.toLatin1()));
    if (it == session->formTokens.end())
        return false;
    const bool live = it.value() >= m_clock.nowMs();
    session->formTokens.erase(it);
    return live;
}

QByteArray WebSessions::setCookieHeader(const QByteArray &cookie) {
    return QByteArray(cookieName) + '=' + cookie + "; Path=/; HttpOnly; SameSite=Lax";
}

QByteArray WebSessions::clearCookieHeader() {
    return QByteArray(cookieName) + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";
}

void WebSessions::dropExpired() {
    const qint64 now = m_clock.nowMs();
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = (now - it->lastSeenAt > idleLimitMs || now - it->createdAt > absoluteLimitMs)
                 ? m_sessions.erase(it)
                 : std::next(it);
}

} // namespace velmora::server
