#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "core/api/api_utils/app_exception.h"
#include "services/offline_session.h"
#include "services/offline_session_store.h"
#include "velmora_app_export.h"

namespace velmora {

class Clock;
class StorageService;

// The calls that move the server's timer along: pause, resume, stop, submit.
enum class LifecycleCall { pause, resume, stop, submit };

// A timer call waiting for the server.
struct VELMORA_APP_EXPORT OutboxCall {
    LifecycleCall call = LifecycleCall::pause;
    // The time log it is about; none for a call made before the time log was known.
    std::optional<QString> timeLogId;
    QString madeAt; // ISO time
    // The user id of the account that made it; none in calls of builds that did not note it.
    std::optional<QString> account;
    DeliveryState delivery;
    // The call names the time it was made however soon it goes: it was made as the machine went
    // to sleep, and a request under way then may reach the server only after the night.
    bool withTime = false;

    // "pause", "resume", "stop", "submit".
    static QString name(LifecycleCall call);
    static std::optional<LifecycleCall> callNamed(const QString &text);

    bool operator==(const OutboxCall &) const = default;
};

// Everything tracked that the server has not accepted yet, kept on this computer until it has:
// the timer calls waiting to be sent, the sessions recorded here, the items of online sessions
// whose live delivery failed, and the items set aside after the server refused them too often.
// Nothing else writes such work. Every entry names the account that made it and carries how
// delivering it went so far (DeliveryState).
//
// Kept in the preferences as builds before this one kept it, so what they stored is read as it
// was written: the timer calls under "pending_tracking_calls", the rest through the offline
// session store ("offline_sessions", "offline_set_aside"). One instance per process: the sync
// manager listens to it.
class VELMORA_APP_EXPORT Outbox : public QObject {
    Q_OBJECT
public:
    // The stored timer calls: a JSON array of {"call": "pause"|"resume"|"stop"|"submit",
    // "timeLogId": text or null, "madeAt": ISO time, "account": user id (only when known),
    // "delivery": the delivery record (only after a failed try), "withTime": true (only when
    // set)}.
    static constexpr const char *callsKey = "pending_tracking_calls";

    Outbox(StorageService &storage, const Clock &clock, QObject *parent = nullptr);

    // Timer calls, in the order they were made. Entries this build cannot read are skipped.
    QList<OutboxCall> calls() const;
    QCoro::Task<> saveCalls(QList<OutboxCall> calls);
    // Notes a failed try of the call stored at `position` (or, when the list changed meanwhile,
    // of the first one equal to `call`).
    QCoro::Task<> noteCallFailure(qsizetype position, OutboxCall call, FailureClass failure);

    // Sessions recorded here and records of kept items, in stored order.
    QList<OfflineSession> sessions() const;
    // Those waiting for, or in, an upload.
    QList<OfflineSession> pending() const;
    // See OfflineSessionStore::hasOpenTimeLog.
    bool hasOpenTimeLog(const std::optional<QString> &account) const;
    // Whether items of time log `timeLogId` wait in a kept-uploads record.
    bool hasKeptUploads(const QString &timeLogId) const;
    QList<SetAsideItem> setAsideItems() const;
    // Every image file an entry still needs; the screenshot purge keeps them all.
    QSet<QString> filesInUse() const;

    // Stores a session recorded here as it stands now (replacing the stored one with its local
    // id). One that has ended and waits for its upload is new work: added() tells the sender.
    QCoro::Task<> record(OfflineSession session);
    // See OfflineSessionStore::update.
    QCoro::Task<std::optional<OfflineSession>> update(QString localId,
                                                      std::function<void(OfflineSession &)> change);
    // Recordings a run that ended without ending them left behind wait for their upload.
    QCoro::Task<> finalizeStaleRecordings();
    // An item of an online session whose delivery failed with `failure`: kept, after those kept
    // before it, for a later try to the same time log.
    QCoro::Task<> keepScreenshot(QString timeLogId, QString projectId, OfflineScreenshot screenshot,
                                 std::optional<QString> account, std::optional<FailureClass> failure);
    // `sentAlone`: see OfflineSessionStore::keepActivity.
    QCoro::Task<> keepActivity(QString timeLogId, QString projectId, ActivitySample sample,
                               std::optional<QString> account, std::optional<FailureClass> failure,
                               bool sentAlone);
    QCoro::Task<> setAside(SetAsideItem item);

    // The server has everything of the record with this local id: when `done` holds for it as
    // stored now, it is removed with its image files (those set aside stay). Gives back whether
    // it was.
    QCoro::Task<bool> delivered(QString localId, std::function<bool(const OfflineSession &)> done);
    // Removes the record with this local id and its image files for good (the user's choice).
    QCoro::Task<> discard(QString localId);

    // The current time, as the entries are stamped with it.
    DateTime now() const;

signals:
    // New work waits that has not been tried yet: a recording ended.
    void added();

private:
    StorageService &m_storage;
    const Clock &m_clock;
    OfflineSessionStore m_store;
};

} // namespace velmora
