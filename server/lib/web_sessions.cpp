#include "web_sessions.h"

#include "secrets.h"

#include <algorithm>

namespace velmora::server {
namespace {
constexpr qsizetype maxFormTokensPerSession = 50;
} // namespace

WebSessions::WebSessions(const ServerClock &clock, qsizetype maxSessions, qsizetype maxAnonymous)
    : m_clock(clock), m_maxSessions(std::max<qsizetype>(1, maxSessions)),
      m_maxAnonymous(std::clamp<qsizetype>(maxAnonymous, 1, m_maxSessions)) {}

QByteArray WebSessions::create(const QString &userId) {
    dropExpired();
    const bool anonymous = userId.isEmpty();
    if (anonymous && qsizetype(m_anonymous.size()) >= m_maxAnonymous)
        dropOldestAnonymous();
    if (m_sessions.size() >= m_maxSessions) {
        if (!m_anonymous.empty())
            dropOldestAnonymous();
        else
            dropLeastRecentSignedIn();
    }
    const QByteArray cookie = secrets::randomToken(32).toLatin1();
    const QByteArray key = secrets::sha256Hex(cookie);
    Session session;
    session.userId = userId;
    session.createdAt = session.lastSeenAt = m_clock.nowMs();
    if (anonymous) {
        session.anonymousOrder = m_nextOrder++;
        m_anonymous.emplace(session.anonymousOrder, key);
    }
    m_sessions.insert(key, session);
    return cookie;
}

WebSessions::Sessions::iterator WebSessions::erase(Sessions::iterator it) {
    if (it->anonymousOrder != 0)
        m_anonymous.erase(it->anonymousOrder);
    return m_sessions.erase(it);
}

void WebSessions::dropOldestAnonymous() {
    if (m_anonymous.empty())
        return;
    const auto oldest = m_anonymous.begin();
    const auto it = m_sessions.find(oldest->second);
    if (it != m_sessions.end())
        erase(it);
    else
        m_anonymous.erase(oldest);
}

void WebSessions::dropLeastRecentSignedIn() {
    auto least = m_sessions.end();
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
        if (least == m_sessions.end() || it->lastSeenAt < least->lastSeenAt)
            least = it;
    if (least != m_sessions.end())
        erase(least);
}

WebSessions::Session *WebSessions::find(const QByteArray &cookie) {
    if (cookie.isEmpty() || cookie.size() > 200)
        return nullptr;
    const auto it = m_sessions.find(secrets::sha256Hex(cookie));
    if (it == m_sessions.end())
        return nullptr;
    const qint64 now = m_clock.nowMs();
    if (now - it->lastSeenAt > idleLimitMs || now - it->createdAt > absoluteLimitMs) {
        erase(it);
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
    const auto it = m_sessions.find(secrets::sha256Hex(cookie));
    if (it != m_sessions.end())
        erase(it);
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
        it = (now - it->lastSeenAt > idleLimitMs || now - it->createdAt > absoluteLimitMs) ? erase(it)
                                                                                           : std::next(it);
}

} // namespace velmora::server
