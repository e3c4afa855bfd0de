#include "features/sync/sync_manager.h"

#include "core/api/api_utils/app_exception.h"
#include "core/api/api_utils/server_reachability.h"
#include "core/api/tracking_api/tracking_api.h"
#include "features/sync/delivery_rules.h"
#include "platform/error_reporter.h"
#include "services/connectivity_service.h"
#include "shared/async.h"
#include "shared/logging.h"
#include "shared/stack_trace.h"
#include "shared/user_local_storage_service.h"

#include <QFile>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace velmora {
namespace {
QString errorText(std::exception_ptr error) {
    return ErrorReporter::describe(error).second;
}

void logFailure(const char *what, std::exception_ptr error) {
    qCWarning(lcSyncManager).noquote() << QLatin1String(what) + errorText(error) + "\n" + currentStackTrace();
}

// The delivery rules' verdict on a screenshot or batch after `error`; a failure that says nothing
// about the item (no answer, a busy server, a sign-in that must wait) ends the attempt for a
// later run, a counted refusal is tried again next run or set aside.
delivery::Verdict verdictOn(delivery::Work work, std::exception_ptr error, std::int64_t refusalsBefore) {
    return delivery::verdictFor(work, classifyFailure(error), refusalsBefore);
}

int statusOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.status();
    } catch (...) {
    }
    return 0;
}

std::optional<QString> timeLogIdOf(const TrackingStartModel &model) {
    if (model.data && model.data->timeLog)
        return model.data->timeLog->id;
    return std::nullopt;
}
} // namespace

SyncManager::SyncManager(const Dependencies &d, QObject *parent)
    : QObject(parent), m_api(*d.api), m_outbox(*d.outbox), m_signIn(d.signIn), m_connectivity(d.connectivity),
      m_live(*d.api, m_outbox),
      m_calls(
          *d.api, m_outbox, *d.clock,
          // A submit waits for every item of its time log: those kept for later and those still
          // on their way, or the server refuses them once the timesheet is in.
          [this](const QString &timeLogId) {
              return m_outbox.hasKeptUploads(timeLogId) || m_live.hasPending(timeLogId);
          },
          [this] { return _account(); }),
      m_retry(*d.timers, [this] { spawn(deliver()); }) {
    // Work that could not be sent is tried again after a growing wait.
    connect(&m_live, &LiveUploads::kept, this, [this] { m_retry.failed(); });
    connect(&m_calls, &LifecycleCalls::stored, this, [this] { m_retry.failed(); });
    // A submit held for the last uploads of its time log may go once they are done with.
    connect(&m_live, &LiveUploads::done, this, [this] {
        if (m_calls.submitWaitsFirst())
            spawn(m_calls.drain());
    });
    // New work goes up at once.
    connect(&m_outbox, &Outbox::added, this, [this] { spawn(deliver()); });
    // Work recorded without a connection goes up as soon as one is back.
    if (m_connectivity) {
        connect(m_connectivity, &ConnectivityService::onStatusChange, this, [this](bool connected) {
            if (connected)
                spawn(deliver());
        });
    }
    if (ServerReachability *reachability = d.reachability) {
        // A request without an answer: the system may not have noticed the connection is gone.
        connect(reachability, &ServerReachability::noResponse, this, [this] {
            m_serverSilent = true;
            if (m_connectivity)
                spawn(m_connectivity->recheck());
        });
        // The first answer after a silence: what was kept meanwhile goes up now.
        connect(reachability, &ServerReachability::serverAnswered, this, [this] {
            if (!m_serverSilent)
                return;
            m_serverSilent = false;
            spawn(deliver());
        });
    }
}

void SyncManager::setTimerRunning(bool running) {
    m_timerRunning = running;
}

QCoro::Task<> SyncManager::sendCall(LifecycleCall call, std::optional<QString> timeLogId, bool withTime) {
    return m_calls.send(call, std::move(timeLogId), withTime);
}

QCoro::Task<> SyncManager::tryCallOnce(LifecycleCall call, std::optional<QString> timeLogId) {
    return m_calls.tryOnce(call, std::move(timeLogId));
}

void SyncManager::handOver(LiveUploads::Item item) {
    m_live.send(std::move(item));
}

QCoro::Task<> SyncManager::sendStoredCalls() {
    return m_calls.drain();
}

void SyncManager::storeUnsent() {
    m_live.storeUnsent();
}

bool SyncManager::blocksStart() const {
    return m_calls.blocksStart();
}

qsizetype SyncManager::pendingCalls() const {
    return m_calls.pendingCount();
}

qsizetype SyncManager::pendingUploads() const {
    return m_live.pending();
}

bool SyncManager::hasPendingUploads(const QString &timeLogId) const {
    return m_live.hasPending(timeLogId);
}

QSet<QString> SyncManager::filesUnderWay() const {
    return m_live.filesUnderWay();
}

QCoro::Task<> SyncManager::dropOtherAccountsCalls() {
    return m_calls.dropOtherAccounts();
}

QCoro::Task<> SyncManager::deliver() {
    // One at a time: the one under way decides at its end whether to try again.
    if (m_catchingUp)
        co_return;
    m_catchingUp = true;
    QPointer<SyncManager> self(this);
    co_await _catchUp();
    if (!self)
        co_return;
    m_catchingUp = false;
    // What waits, and what was set aside, may have changed.
    emit changed();
}

QCoro::Task<> SyncManager::_catchUp() {
    if (m_isSyncing) {
        // The run under way may not take what was kept during it: look again later.
        m_retry.failed();
        co_return;
    }
    QPointer<SyncManager> self(this);
    try {
        if (m_connectivity) {
            const bool online = co_await m_connectivity->hasConnection();
            if (!self || !online)
                co_return;
        }
        co_await m_calls.drain();
        if (!self)
            co_return;
        // Kept uploads go to their own time log and may go at any time. Sessions recorded offline
        // open a time log of their own: not while the user's timer runs, nor before the server
        // has had the pause or stop of an earlier session.
        if (m_timerRunning || m_calls.blocksStart()) {
            if (_hasDeliverable(true))
                co_await syncKeptUploads();
        } else {
            co_await m_outbox.finalizeStaleRecordings();
            if (!self)
                co_return;
            if (_hasDeliverable(false))
                co_await sync();
        }
        if (!self)
            co_return;
        // A submit that waited for its time log's kept uploads may go now; a call that failed a
        // moment ago waits for the next attempt.
        if (!m_calls.lastRunFailed()) {
            co_await m_calls.drain();
            if (!self)
                co_return;
        }
        // Work of another account waits for that account's sign-in, not for a timer.
        const bool left = m_calls.hasPending() || _hasDeliverable(m_timerRunning);
        if (left)
            m_retry.failed();
        else
            m_retry.succeeded();
    } catch (...) {
        logFailure("delivery failed: ", std::current_exception());
    }
}

std::optional<QString> SyncManager::_account() const {
    if (!m_signIn)
        return std::nullopt;
    const std::optional<SignedInAccount> account = m_signIn->account();
    return account ? std::optional<QString>(account->id) : std::nullopt;
}

bool SyncManager::_hasDeliverable(bool keptOnly) const {
    const std::optional<QString> account = _account();
    const QList<OfflineSession> pending = m_outbox.pending();
    return std::any_of(pending.cbegin(), pending.cend(), [&](const OfflineSession &session) {
        return session.hasKnownKind() && session.belongsTo(account) && (!keptOnly || session.isKeptUploads());
    });
}

bool SyncManager::_isExistingTimerError(const QString &errorText) {
    const QString text = errorText.toLower();
    return text.contains(QLatin1String("already have")) && text.contains(QLatin1String("timer"));
}

QCoro::Task<> SyncManager::sync() {
    return _run(false);
}

QCoro::Task<> SyncManager::syncKeptUploads() {
    return _run(true);
}

QCoro::Task<> SyncManager::_run(bool keptOnly) {
    if (m_isSyncing)
        co_return;
    // Read once: sessions that become pending during the run wait for the next one. A record of a
    // kind this build does not know (a newer build's) is left as it is.
    QList<OfflineSession> sessions = m_outbox.pending();
    const std::optional<QString> account = _account();
    // Another account's work waits, kept, until that account signs in here again.
    sessions.removeIf([keptOnly, &account](const OfflineSession &session) {
        return !session.hasKnownKind() || (keptOnly && !session.isKeptUploads()) ||
               !session.belongsTo(account);
    });
    if (sessions.isEmpty())
        co_return;
    m_isSyncing = true;
    m_totalSessions = sessions.size();
    m_sessionIndex = 0;
    emit changed();

    QPointer<SyncManager> self(this);
    std::exception_ptr failure;
    try {
        for (const OfflineSession &session : sessions) {
            ++m_sessionIndex;
            m_screenshotsUploaded = session.uploadedCount();
            m_screenshotsTotal = session.screenshots.size();
            emit changed();
            co_await _syncSession(session);
            if (!self)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        logFailure("offline sync failed: ", failure);
    m_isSyncing = false;
    m_sessionIndex = 0;
    m_totalSessions = 0;
    emit changed();
}

QCoro::Task<> SyncManager::_save(OfflineSession &session, std::function<void(OfflineSession &)> change) {
    change(session);
    const std::optional<OfflineSession> stored = co_await m_outbox.update(session.localId, change);
    // Gone from the store meanwhile: the attempt's copy is written back, as it always was.
    if (!stored)
        co_await m_outbox.record(session);
}

QCoro::Task<> SyncManager::giveUp(OfflineSession &session) {
    QPointer<SyncManager> self(this);
    const std::function<void(OfflineSession &)> pending = [](OfflineSession &stored) {
        stored.status = OfflineSessionStatus::pendingSync;
    };
    co_await _save(session, pending);
    if (self)
        emit changed();
}

QCoro::Task<> SyncManager::_syncSession(OfflineSession session) {
    QPointer<SyncManager> self(this);
    const std::function<void(OfflineSession &)> syncing = [](OfflineSession &stored) {
        stored.status = OfflineSessionStatus::syncing;
    };
    co_await _save(session, syncing);
    if (!self)
        co_return;
    const bool kept = session.isKeptUploads();

    if (!session.serverTimeLogId) {
        if (kept) {
            // Its time log is the user's; another one must not be opened for it.
            qCWarning(lcSyncManager).noquote() << "kept uploads without a time log: " + session.localId;
            co_await giveUp(session);
            co_return;
        }
        const std::optional<QString> timeLogId =
            co_await _startServerSession(session.projectId, session.startedAt);
        if (!self)
            co_return;
        if (!timeLogId) {
            co_await giveUp(session);
            co_return;
        }
        const std::function<void(OfflineSession &)> opened = [timeLogId](OfflineSession &stored) {
            stored.serverTimeLogId = timeLogId;
        };
        co_await _save(session, opened);
        if (!self)
            co_return;
    }
    const QString timeLogId = *session.serverTimeLogId;

    // Closed before its work goes up: the server then counts the recording's own hours, and no
    // time log of it runs on the server while the uploads take their time (a start of the user's
    // would find it running).
    if (!kept && !session.timeLogClosed) {
        const bool closed = co_await _closeServerSession(session);
        if (!self)
            co_return;
        if (!closed) {
            co_await giveUp(session);
            co_return;
        }
    }

    const Outcome screenshots = co_await _deliverScreenshots(session, timeLogId);
    if (!self || screenshots == Outcome::Ended)
        co_return;
    const Outcome activities = co_await _deliverActivities(session, timeLogId);
    if (!self || activities == Outcome::Ended)
        co_return;
    if (screenshots == Outcome::Incomplete || activities == Outcome::Incomplete) {
        co_await giveUp(session);
        co_return;
    }

    if (kept) {
        // Only a record with nothing left goes: items the tracker kept during this attempt stay
        // for the next run, and the record with them.
        const std::function<bool(const OfflineSession &)> done = [](const OfflineSession &stored) {
            return stored.uploadedCount() == stored.screenshots.size() &&
                   (stored.activitiesSynced || stored.activitiesAccepted >= stored.activities.size());
        };
        const bool taken = co_await m_outbox.delivered(session.localId, done);
        if (self && !taken)
            co_await giveUp(session);
        co_return;
    }
    const std::function<bool(const OfflineSession &)> all = [](const OfflineSession &) {
        return true;
    };
    co_await m_outbox.delivered(session.localId, all);
}

QCoro::Task<bool> SyncManager::_closeServerSession(OfflineSession &session) {
    QPointer<SyncManager> self(this);
    // The pauses of the recording, so the server does not count them as worked.
    const bool pausesSent = co_await _replayPauses(session);
    if (!self || !pausesSent)
        co_return false;

    std::exception_ptr stopFailure;
    try {
        // The time log ends when the recording did, not when its upload does.
        co_await m_api.stop(session.endedAt);
    } catch (...) {
        stopFailure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (stopFailure) {
        logFailure("offline session stop failed: ", stopFailure);
        // Without an answer (or with a busy one) the time log may still run on the server and
        // count hours nobody worked: the next run sends the stop again. A refusal (no timer runs
        // any more) is the server's last word.
        if (!delivery::timerCallDone(classifyFailure(stopFailure)))
            co_return false;
    }
    // Never stopped twice: a second stop would end whatever timer the user runs by then.
    const std::function<void(OfflineSession &)> closed = [](OfflineSession &stored) {
        stored.timeLogClosed = true;
    };
    co_await _save(session, closed);
    co_return static_cast<bool>(self);
}

QCoro::Task<bool> SyncManager::_replayPauses(OfflineSession &session) {
    QPointer<SyncManager> self(this);
    // Pause, resume, pause, ... in the order they happened; the last pause may have no resume
    // (the session ended paused).
    QList<std::pair<bool, DateTime>> calls; // (is a pause, when)
    for (const OfflinePause &pause : std::as_const(session.pauses)) {
        calls.append({true, pause.pausedAt});
        if (pause.resumedAt)
            calls.append({false, *pause.resumedAt});
    }
    for (qsizetype i = qsizetype(std::max<std::int64_t>(session.pauseCallsSent, 0)); i < calls.size(); ++i) {
        const bool isPause = calls.at(i).first;
        // Named: GCC 12 miscompiles a temporary inside co_await.
        const std::optional<DateTime> at = calls.at(i).second;
        std::exception_ptr failure;
        try {
            if (isPause)
                co_await m_api.pause(at);
            else
                co_await m_api.resume(at);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return false;
        if (failure) {
            logFailure(isPause ? "offline session pause failed: " : "offline session resume failed: ",
                       failure);
            // A refusal (already paused, after a lost answer) is the server's last word on it.
            if (!delivery::timerCallDone(classifyFailure(failure)))
                co_return false;
        }
        const std::int64_t sent = i + 1;
        const std::function<void(OfflineSession &)> counted = [sent](OfflineSession &stored) {
            stored.pauseCallsSent = sent;
        };
        co_await _save(session, counted);
        if (!self)
            co_return false;
    }
    co_return true;
}

QCoro::Task<SyncManager::Outcome> SyncManager::_deliverScreenshots(OfflineSession &session,
                                                                   QString timeLogId) {
    QPointer<SyncManager> self(this);
    bool waiting = false;
    for (qsizetype i = 0; i < session.screenshots.size(); ++i) {
        const OfflineScreenshot shot = session.screenshots[i];
        if (shot.uploaded)
            continue;
        const QString path = shot.filePath;
        std::exception_ptr failure;
        // A file that is gone cannot be uploaded any more: it counts as done.
        if (QFile::exists(path)) {
            try {
                // A named value: GCC 12 miscompiles a braced argument inside co_await.
                ScreenshotUpload upload;
                upload.activeApp = shot.activeApp;
                upload.capturedAt = shot.capturedAt;
                upload.file = path;
                upload.timeLogId = timeLogId;
                upload.timezone = shot.timezone;
                co_await m_api.uploadScreenshot(std::move(upload));
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return Outcome::Ended;
        }
        if (!failure) {
            const std::function<void(OfflineSession &)> uploaded = [path](OfflineSession &stored) {
                for (OfflineScreenshot &each : stored.screenshots) {
                    if (each.filePath == path)
                        each.uploaded = true;
                }
            };
            co_await _save(session, uploaded);
            if (!self)
                co_return Outcome::Ended;
            m_screenshotsUploaded = session.uploadedCount();
            emit changed();
            continue;
        }

        logFailure("offline screenshot upload failed: ", failure);
        const delivery::Verdict verdict = verdictOn(delivery::Work::screenshot, failure, shot.refusals);
        const QString failed = failureClassName(classifyFailure(failure));
        const DateTime failedAt = m_outbox.now();
        if (!verdict.refused) {
            const std::function<void(OfflineSession &)> noted = [path, failed,
                                                                 failedAt](OfflineSession &stored) {
                for (OfflineScreenshot &each : stored.screenshots) {
                    if (each.filePath == path)
                        each.delivery.noteFailure(failed, failedAt);
                }
            };
            co_await _save(session, noted);
            if (!self)
                co_return Outcome::Ended;
            co_await giveUp(session);
            co_return Outcome::Ended;
        }
        const std::int64_t refusals = verdict.refusals;
        if (verdict.action != delivery::Action::setAside) {
            // Tried again next run; the screenshots after it need not wait for that.
            const std::function<void(OfflineSession &)> counted = [path, refusals, failed,
                                                                   failedAt](OfflineSession &stored) {
                for (OfflineScreenshot &each : stored.screenshots) {
                    if (each.filePath == path) {
                        each.refusals = refusals;
                        each.delivery.noteFailure(failed, failedAt);
                    }
                }
            };
            co_await _save(session, counted);
            if (!self)
                co_return Outcome::Ended;
            qCWarning(lcSyncManager).noquote()
                << QStringLiteral("screenshot refused for good (%1 of %2), tried again next run: %3")
                       .arg(refusals)
                       .arg(maxRefusals)
                       .arg(path);
            waiting = true;
            continue;
        }

        SetAsideItem item;
        item.item = SetAsideItem::screenshotItem;
        item.timeLogId = timeLogId;
        item.localId = session.localId;
        item.projectId = session.projectId;
        item.screenshot = shot;
        item.screenshot->refusals = refusals;
        item.screenshot->delivery.noteFailure(failed, failedAt);
        item.reason = errorText(failure);
        item.status = statusOf(failure);
        // Into the set-aside list first: should the process end in between, the screenshot is in
        // both lists for a while, never in neither.
        co_await m_outbox.setAside(std::move(item));
        if (!self)
            co_return Outcome::Ended;
        const std::function<void(OfflineSession &)> takenOut = [path](OfflineSession &stored) {
            stored.screenshots.removeIf([&](const OfflineScreenshot &each) { return each.filePath == path; });
        };
        co_await _save(session, takenOut);
        if (!self)
            co_return Outcome::Ended;
        qCWarning(lcSyncManager).noquote()
            << QStringLiteral("screenshot set aside after %1 refusals: %2 (time log %3)")
                   .arg(refusals)
                   .arg(path, timeLogId);
        --i;
        m_screenshotsUploaded = session.uploadedCount();
        m_screenshotsTotal = session.screenshots.size();
        emit changed();
    }
    co_return waiting ? Outcome::Incomplete : Outcome::Delivered;
}

QCoro::Task<SyncManager::Outcome> SyncManager::_deliverActivities(OfflineSession &session,
                                                                  QString timeLogId) {
    QPointer<SyncManager> self(this);
    if (session.activitiesSynced)
        co_return Outcome::Delivered;
    while (session.activitiesAccepted < session.activities.size()) {
        const qsizetype from = qsizetype(std::max<std::int64_t>(session.activitiesAccepted, 0));
        // A batch that got no final answer goes again as it was, so it carries the same key.
        const qsizetype limit =
            session.activityBatch > 0 ? qsizetype(session.activityBatch) : activityBatchSize;
        const qsizetype count = std::min(limit, session.activities.size() - from);
        const std::vector<ActivitySample> batch(session.activities.cbegin() + from,
                                                session.activities.cbegin() + from + count);
        std::exception_ptr failure;
        try {
            co_await m_api.submitActivities(batch, timeLogId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return Outcome::Ended;
        // Accepted batches are never sent again: the count of samples behind us is stored.
        const std::int64_t accepted = from + count;
        const std::function<void(OfflineSession &)> past = [accepted](OfflineSession &stored) {
            stored.activitiesAccepted = accepted;
            stored.activityRefusals = 0;
            stored.activityBatch = 0;
            stored.activityDelivery = {};
            stored.activitiesSynced = accepted >= stored.activities.size();
        };
        if (!failure) {
            co_await _save(session, past);
            if (!self)
                co_return Outcome::Ended;
            continue;
        }

        logFailure("offline activities submit failed: ", failure);
        const delivery::Verdict verdict =
            verdictOn(delivery::Work::activities, failure, session.activityRefusals);
        const QString failed = failureClassName(classifyFailure(failure));
        const DateTime failedAt = m_outbox.now();
        if (!verdict.refused) {
            // The server may have stored it: the next try sends these samples, and only these.
            const std::function<void(OfflineSession &)> sent = [count, failed,
                                                                failedAt](OfflineSession &stored) {
                stored.activityBatch = count;
                stored.activityDelivery.noteFailure(failed, failedAt);
            };
            co_await _save(session, sent);
            if (!self)
                co_return Outcome::Ended;
            co_await giveUp(session);
            co_return Outcome::Ended;
        }
        const std::int64_t refusals = verdict.refusals;
        if (verdict.action != delivery::Action::setAside) {
            // Batches go in order: the ones after it wait for its next try.
            const std::function<void(OfflineSession &)> counted = [refusals, failed,
                                                                   failedAt](OfflineSession &stored) {
                stored.activityRefusals = refusals;
                stored.activityDelivery.noteFailure(failed, failedAt);
            };
            co_await _save(session, counted);
            if (!self)
                co_return Outcome::Ended;
            qCWarning(lcSyncManager).noquote()
                << QStringLiteral("activity samples refused for good (%1 of %2), tried again next run")
                       .arg(refusals)
                       .arg(maxRefusals);
            co_return Outcome::Incomplete;
        }

        SetAsideItem item;
        item.item = SetAsideItem::activitiesItem;
        item.timeLogId = timeLogId;
        item.localId = session.localId;
        item.projectId = session.projectId;
        item.activities = QList<ActivitySample>(batch.cbegin(), batch.cend());
        item.reason = errorText(failure);
        item.status = statusOf(failure);
        co_await m_outbox.setAside(std::move(item));
        if (!self)
            co_return Outcome::Ended;
        co_await _save(session, past);
        if (!self)
            co_return Outcome::Ended;
        qCWarning(lcSyncManager).noquote()
            << QStringLiteral("%1 activity samples set aside after %2 refusals (time log %3)")
                   .arg(count)
                   .arg(refusals)
                   .arg(timeLogId);
    }
    co_return Outcome::Delivered;
}

QCoro::Task<std::optional<QString>> SyncManager::_startServerSession(QString projectId, DateTime startedAt) {
    std::exception_ptr failure;
    try {
        const TrackingStartModel started = co_await m_api.start(projectId, startedAt);
        co_return timeLogIdOf(started);
    } catch (...) {
        failure = std::current_exception();
    }
    logFailure("offline session start failed: ", failure);
    if (!_isExistingTimerError(errorText(failure)))
        co_return std::nullopt;

    // A timer left running on the server (another device, an earlier attempt): stop it and start
    // again for this session.
    std::exception_ptr retryFailure;
    try {
        co_await m_api.stop();
        const TrackingStartModel started = co_await m_api.start(projectId, startedAt);
        co_return timeLogIdOf(started);
    } catch (...) {
        retryFailure = std::current_exception();
    }
    logFailure("offline session start retry failed: ", retryFailure);
    co_return std::nullopt;
}

} // namespace velmora
