#include "features/tracker/unended_sessions.h"

#include "core/api/tracking_api/tracking_api.h"
#include "features/tracker/tracker_failure.h"
#include "services/session_storage_service.h"

#include <QPointer>
#include <QRegularExpression>

namespace velmora {

UnendedSessions::UnendedSessions(TrackingApi &trackingApi, const SessionStorageService &sessions,
                                 Actions actions, QObject *parent)
    : QObject(parent), m_trackingApi(trackingApi), m_sessions(sessions), m_actions(std::move(actions)) {}

std::optional<QString> UnendedSessions::runningTimerIdFromError(const QString &errorText) {
    const QString text = errorText.toLower();
    if (!text.contains(QLatin1String("already have")) || !text.contains(QLatin1String("timer")))
        return std::nullopt;
    static const QRegularExpression id(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
    const QRegularExpressionMatch match = id.match(text);
    if (match.hasMatch())
        return match.captured();
    return QStringLiteral("unknown");
}

bool UnendedSessions::noteRefusal(const QString &errorText) {
    const std::optional<QString> runningId = runningTimerIdFromError(errorText);
    if (!runningId)
        return false;
    m_isReported = true;
    m_timeLogId = runningId;
    return true;
}

void UnendedSessions::_beginResolving() {
    m_isReported = false;
    m_isResolving = true;
    emit changed();
}

QCoro::Task<> UnendedSessions::resume() {
    const std::optional<QString> takenId = m_timeLogId;
    _beginResolving();

    QPointer<UnendedSessions> self(this);
    co_await loggedCall("resuming unended session failed: ", m_trackingApi.resume());
    if (!self)
        co_return;
    Continuation continuation;
    continuation.saved = m_sessions.load();
    if (takenId && *takenId != QLatin1String("unknown"))
        continuation.timeLogId = takenId;
    else if (continuation.saved)
        continuation.timeLogId = continuation.saved->timeLogId;
    // Named first: GCC 12 mishandles temporaries built inside a co_await expression.
    QCoro::Task<> continuing = m_actions.continueSession(std::move(continuation));
    co_await std::move(continuing);
    if (!self)
        co_return;
    m_isResolving = false;
    m_timeLogId.reset();
    emit changed();
}

QCoro::Task<> UnendedSessions::endAndStartNew() {
    _beginResolving();

    QPointer<UnendedSessions> self(this);
    co_await loggedCall("ending unended session failed: ", m_trackingApi.stop());
    if (!self)
        co_return;
    m_timeLogId.reset();
    m_isResolving = false;
    emit changed();
    co_await m_actions.startNew();
}

void UnendedSessions::dismiss() {
    if (!m_isReported)
        return;
    m_isReported = false;
    m_timeLogId.reset();
    emit changed();
}

} // namespace velmora
