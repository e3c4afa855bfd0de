#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

#include "features/sync/delivery_retry.h"
#include "features/sync/delivery_rules.h"
#include "features/sync/lifecycle_calls.h"
#include "features/sync/live_uploads.h"
#include "features/sync/outbox.h"
#include "velmora_app_export.h"

namespace velmora {

class Clock;
class ConnectivityService;
class ServerReachability;
class Timers;
class TrackingApi;
class UserLocalStorageService;

// The one sender of tracked work: everything the server has not accepted yet goes out through it,
// by the delivery rules (delivery_rules.h), and nothing else sends work. It is handed the timer's
// calls (pause, resume, stop, submit, stored before they go), the items the capture passes of an
// online session make, and finds in the outbox the sessions recorded here and the items kept for
// later. It delivers them when handed something new or the outbox has new work, when the connection comes
// back, when the server answers again after a silence, and when the back-off wait of an attempt that left
// something undelivered is over.
//
// Sessions recorded offline: opens a time log for each, uploads its screenshots and activity,
// closes the time log, then deletes the files and the record. An attempt that fails leaves the
// session where it stopped, and the next run continues from there.
//
// Kept uploads (items of an online session whose live delivery failed) go to the time log they
// were tracked on, which is the user's own: for them nothing is started or stopped.
//
// An item the server refuses for good is tried once per run; after maxRefusals refusals it is
// set aside (kept, with its file, in the store's set-aside list) and the rest goes on. No answer,
// or an answer worth trying again, ends the session's attempt and the next run tries again.
class VELMORA_APP_EXPORT SyncManager : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        TrackingApi *api = nullptr;
        // Where the work waits; the one of the process.
        Outbox *outbox = nullptr;
        const Clock *clock = nullptr;
        Timers *timers = nullptr;
        // The sign-in; optional. Work is delivered only while the account that recorded it is
        // signed in (work that names no account, from older builds, goes with whichever is).
        const UserLocalStorageService *signIn = nullptr;
        // Optional. Without it every attempt is made; with it, attempts wait for a connection
        // and one starts when the connection comes back.
        ConnectivityService *connectivity = nullptr;
        // The API client's word on whether the server answers; optional. The first answer after
        // a silence starts an attempt.
        ServerReachability *reachability = nullptr;
    };

    explicit SyncManager(const Dependencies &dependencies, QObject *parent = nullptr);

    // The user's timer runs (active or paused) or not. While it runs, sessions recorded here
    // wait: each opens a time log of its own, which the server would refuse beside the running one.
    void setTimerRunning(bool running);

    // Hand-overs. A timer call of a running time log: sent now unless calls wait before it; stored
    // and sent in order otherwise.
    // `withTime`: see LifecycleCalls::send.
    QCoro::Task<> sendCall(LifecycleCall call, std::optional<QString> timeLogId, bool withTime = false);
    // A timer call tried once and not kept (for a session the server has no timer of).
    QCoro::Task<> tryCallOnce(LifecycleCall call, std::optional<QString> timeLogId);
    // An image or sample of an online session, for its time log.
    void handOver(LiveUploads::Item item);

    // Sends the stored timer calls that may go now, in order.
    QCoro::Task<> sendStoredCalls();
    // Sends what waits for the server: stored timer calls first, then the kept uploads, and, when
    // no timer runs, the sessions recorded offline. Whatever is left is tried again after the
    // back-off wait. One attempt at a time; returns at once while one is under way.
    QCoro::Task<> deliver();
    // The process is about to end: items handed over and not yet delivered are stored for the
    // next start.
    void storeUnsent();

    // A pause, resume or stop waits: until it is sent the server still runs a timer, and a new
    // time log would be refused.
    bool blocksStart() const;
    // Timer calls waiting, those of other accounts included.
    qsizetype pendingCalls() const;
    // Items handed over and on their way.
    qsizetype pendingUploads() const;
    bool hasPendingUploads(const QString &timeLogId) const;
    // The image files of the items on their way, which the screenshot purge must keep.
    QSet<QString> filesUnderWay() const;
    // deliver() is under way.
    bool isCatchingUp() const { return m_catchingUp; }
    // A later attempt is scheduled.
    bool isRetryScheduled() const { return m_retry.isScheduled(); }
    // Removes for good the timer calls other accounts made.
    QCoro::Task<> dropOtherAccountsCalls();

    // One run over the sessions pending now; returns at once when a run is going or nothing waits.
    QCoro::Task<> sync();
    // The same run over the kept uploads only. Safe while the user's timer runs: kept uploads go
    // to their own time log, where a session recorded offline would open (and close) another one.
    QCoro::Task<> syncKeptUploads();

    bool isSyncing() const { return m_isSyncing; }
    std::int64_t totalSessions() const { return m_totalSessions; }
    std::int64_t sessionIndex() const { return m_sessionIndex; }
    std::int64_t screenshotsUploaded() const { return m_screenshotsUploaded; }
    std::int64_t screenshotsTotal() const { return m_screenshotsTotal; }

    static bool _isExistingTimerError(const QString &errorText);

    // Refusals for good after which an item is set aside (the delivery rules' own).
    static constexpr std::int64_t maxRefusals = delivery::maxRefusals;
    // Samples per activity submission; a long time offline holds tens of thousands.
    static constexpr qsizetype activityBatchSize = 500;

signals:
    // Progress, or what waits, changed.
    void changed();

private:
    // How far delivering one kind of item got in this attempt.
    enum class Outcome {
        Delivered,  // every item is on the server or set aside
        Incomplete, // an item refused for good waits for its next try; the others went on
        Ended,      // the attempt ended ("pendingSync" is stored) or the manager is gone
    };

    QCoro::Task<> _run(bool keptOnly);
    QCoro::Task<> _catchUp();
    std::optional<QString> _account() const;
    // Whether stored work the account signed in now may deliver waits: kept uploads only, or any.
    bool _hasDeliverable(bool keptOnly) const;
    QCoro::Task<> _syncSession(OfflineSession session);
    // Opens the time log of a session recorded here, from the time the recording began.
    QCoro::Task<std::optional<QString>> _startServerSession(QString projectId, DateTime startedAt);
    QCoro::Task<> giveUp(OfflineSession &session);
    // Sends the recording's pauses and its stop, at the times they happened; false when one got no
    // final answer (the next run goes on from it).
    QCoro::Task<bool> _closeServerSession(OfflineSession &session);
    // Tells the server of the recording's pauses not sent yet, at the times they happened; false
    // when one got no final answer (the next run goes on from it).
    QCoro::Task<bool> _replayPauses(OfflineSession &session);
    QCoro::Task<Outcome> _deliverScreenshots(OfflineSession &session, QString timeLogId);
    QCoro::Task<Outcome> _deliverActivities(OfflineSession &session, QString timeLogId);
    // Applies the change to the attempt's copy and to the stored session in one step, so items
    // the tracker kept meanwhile are not written over.
    QCoro::Task<> _save(OfflineSession &session, std::function<void(OfflineSession &)> change);

    TrackingApi &m_api;
    Outbox &m_outbox;
    const UserLocalStorageService *m_signIn = nullptr;
    ConnectivityService *m_connectivity = nullptr;
    bool m_timerRunning = false;
    // A request got no answer since the server last answered.
    bool m_serverSilent = false;
    bool m_catchingUp = false;
    bool m_isSyncing = false;
    std::int64_t m_totalSessions = 0;
    std::int64_t m_sessionIndex = 0;
    std::int64_t m_screenshotsUploaded = 0;
    std::int64_t m_screenshotsTotal = 0;
    LiveUploads m_live;
    LifecycleCalls m_calls;
    DeliveryRetry m_retry;
};

} // namespace velmora
