#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

#include "features/sync/delivery_rules.h"
#include "services/offline_session_store.h"
#include "velmora_app_export.h"

namespace velmora {

class TrackingApi;
class UserLocalStorageService;

// Uploads the sessions recorded offline: opens a time log for each, uploads its screenshots and
// activity, closes the time log, then deletes the files and the record. An attempt that fails
// leaves the session where it stopped, and the next run continues from there.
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
    // With `signIn`, a session is delivered only while the account that recorded it is signed in
    // (sessions that name no account, from older builds, go with whichever is).
    SyncManager(TrackingApi &api, OfflineSessionStore store, const UserLocalStorageService *signIn = nullptr,
                QObject *parent = nullptr);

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
    void changed();

private:
    // How far delivering one kind of item got in this attempt.
    enum class Outcome {
        Delivered,  // every item is on the server or set aside
        Incomplete, // an item refused for good waits for its next try; the others went on
        Ended,      // the attempt ended ("pendingSync" is stored) or the manager is gone
    };

    QCoro::Task<> _run(bool keptOnly);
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
    OfflineSessionStore m_store;
    const UserLocalStorageService *m_signIn = nullptr;
    bool m_isSyncing = false;
    std::int64_t m_totalSessions = 0;
    std::int64_t m_sessionIndex = 0;
    std::int64_t m_screenshotsUploaded = 0;
    std::int64_t m_screenshotsTotal = 0;
};

} // namespace velmora
