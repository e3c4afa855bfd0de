#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "services/live_session.h"
#include "velmora_app_export.h"

namespace velmora {

class SessionStorageService;
class TrackingApi;

// A timer the server still runs from an earlier session (the application ended while tracking),
// learnt of when the server refuses a new start. The user continues it, ends it and starts anew,
// or leaves it running on the server.
class VELMORA_APP_EXPORT UnendedSessions : public QObject {
    Q_OBJECT
public:
    // What continuing the server's session locally starts from.
    struct Continuation {
        // The time log to continue; none: keep whatever the tracker holds.
        std::optional<QString> timeLogId;
        // The snapshot the application kept of its running session, if there is one.
        std::optional<LiveSession> saved;
    };

    // What the tracker does once the user has decided.
    struct Actions {
        // Runs the continued session locally.
        std::function<QCoro::Task<>(Continuation)> continueSession;
        // Starts a new session on the selected project.
        std::function<QCoro::Task<>()> startNew;
    };

    UnendedSessions(TrackingApi &trackingApi, const SessionStorageService &sessions, Actions actions,
                    QObject *parent = nullptr);

    // A refused start told of a running timer, and nothing has been decided about it yet.
    bool isReported() const { return m_isReported; }
    // That timer's id, or "unknown" when the refusal named none.
    std::optional<QString> timeLogId() const { return m_timeLogId; }
    // The user's decision is under way.
    bool isResolving() const { return m_isResolving; }

    // The id of the timer the server still has running, from the text of its refusal: the first
    // 8-4-4-4-12 hexadecimal id, or "unknown"; none when the refusal is about something else.
    static std::optional<QString> runningTimerIdFromError(const QString &errorText);

    // Reports the running timer a refused start tells of; false when the refusal is about
    // something else. The caller announces the change.
    bool noteRefusal(const QString &errorText);

    // The server continues its timer and the tracker runs it from the kept snapshot. A failure of
    // the server's call is logged and the session is continued all the same.
    QCoro::Task<> resume();
    // The server's timer is stopped (a failure is logged), then a new session starts.
    QCoro::Task<> endAndStartNew();
    // Leaves the server's timer alone and forgets the report.
    void dismiss();

signals:
    void changed();

private:
    // The report goes as the user decides; the decision is under way.
    void _beginResolving();

    TrackingApi &m_trackingApi;
    const SessionStorageService &m_sessions;
    Actions m_actions;

    bool m_isReported = false;
    std::optional<QString> m_timeLogId;
    bool m_isResolving = false;
};

} // namespace velmora
