#include "features/tracker/tracker_provider.h"

#include "core/api/api_utils/app_exception.h"
#include "core/api/api_utils/server_reachability.h"
#include "core/api/tracking_api/tracking_api.h"
#include "features/sync/sync_manager.h"
#include "features/tracker/tracker_failure.h"
#include "platform/local_notifications.h"
#include "platform/machine_state_watch.h"
#include "services/connectivity_service.h"
#include "shared/async.h"
#include "shared/logging.h"
#include "shared/user_local_storage_service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace velmora {

using namespace std::chrono_literals;

namespace {

std::int64_t wholeSeconds(std::chrono::microseconds duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// Runs a task nobody waits for and drops its result.
QCoro::Task<> discard(QCoro::Task<bool> task) {
    co_await std::move(task);
}

} // namespace

QString toString(TimerStatus status) {
    switch (status) {
    case TimerStatus::idle:
        return QStringLiteral("TimerStatus.idle");
    case TimerStatus::active:
        return QStringLiteral("TimerStatus.active");
    case TimerStatus::paused:
        return QStringLiteral("TimerStatus.paused");
    case TimerStatus::completed:
        return QStringLiteral("TimerStatus.completed");
    }
    return {};
}

TrackerProvider::TrackerProvider(const Dependencies &d, QObject *parent)
    : BaseNotifier(parent), m_trackingApi(*d.trackingApi), m_sender(*d.syncManager),
      m_connectivity(*d.connectivity), m_clock(*d.clock), m_monotonic(*d.monotonic), m_timers(*d.timers),
      m_notifications(*d.notifications), m_signIn(d.signIn), m_sessionStorage(*d.storage, *d.clock),
      m_outbox(*d.outbox),
      m_capture(CaptureLoop::Dependencies{.sender = *d.syncManager,
                                          .userApi = *d.userApi,
                                          .messenger = *d.messenger,
                                          .notifications = *d.notifications,
                                          .outbox = *d.outbox,
                                          .storage = *d.storage,
                                          .clock = *d.clock,
                                          .monotonic = *d.monotonic,
                                          .timers = *d.timers,
                                          .screenshotDirectory = d.screenshotDirectory},
                CaptureLoop::Session{.isActive = [this] { return m_status == TimerStatus::active; },
                                     .timeLogId = [this] { return m_timeLogId; },
                                     .localRecording = [this]() -> std::optional<OfflineSession> & {
                                         return m_offlineSession;
                                     },
                                     .projectId =
                                         [this] {
                                             const std::optional<Project> &selected =
                                                 m_projectList.selected();
                                             return selected && selected->id ? *selected->id : QString();
                                         },
                                     .account =
                                         [this] {
                                             return _account();
                                         }}),
      m_projectList(*d.projectApi, *d.connectivity, *d.storage),
      m_unended(*d.trackingApi, m_sessionStorage,
                UnendedSessions::Actions{.continueSession =
                                             [this](UnendedSessions::Continuation continuation) {
                                                 return _continueUnended(std::move(continuation));
                                             },
                                         .startNew =
                                             [this] {
                                                 return start();
                                             }}),
      m_pauseSettings(*d.storage),
      m_idle(*d.timers, *d.monotonic, *d.clock, [this] { return m_capture.hearsInput(); }) {
    connect(&m_capture, &CaptureLoop::captured, this, &TrackerProvider::notifyListeners);
    connect(&m_projectList, &ProjectList::changed, this, &TrackerProvider::notifyListeners);
    connect(&m_unended, &UnendedSessions::changed, this, &TrackerProvider::notifyListeners);
    // What waits for the server, and what was set aside, changes as the sender delivers.
    connect(&m_sender, &SyncManager::changed, this, &TrackerProvider::notifyListeners);
    m_sender.setTimerRunning(false);
    if (d.reachability) {
        connect(d.reachability, &ServerReachability::signInRefused, this, [this] {
            if (m_needsSignIn)
                return;
            qCWarning(lcTrackerProvider)
                << "the server refuses the sign-in: work is kept until the user signs in again";
            m_needsSignIn = true;
            notifyListeners();
        });
    }

    // Time nobody works is not tracked: away from the keyboard, asleep, or locked out.
    const auto idleLimit = [this]() -> std::optional<std::chrono::microseconds> {
        if (const std::optional<std::chrono::minutes> limit = m_pauseSettings.idleLimit())
            return *limit;
        return std::nullopt;
    };
    m_idle.setLimit(idleLimit());
    connect(&m_capture, &CaptureLoop::inputSeen, &m_idle, &IdleWatch::noteInput);
    connect(&m_idle, &IdleWatch::away, this,
            [this](DateTime since) { spawn(pauseFor(PauseReason::away, since)); });
    connect(&m_pauseSettings, &PauseSettings::changed, this, [this, idleLimit] {
        m_idle.setLimit(idleLimit());
        notifyListeners();
    });
    if (MachineStateWatch *machine = d.machine) {
        connect(machine, &MachineStateWatch::aboutToSleep, this,
                [this](std::shared_ptr<SleepDelay> delay) { spawn(_pauseBeforeSleep(std::move(delay))); });
        connect(machine, &MachineStateWatch::wokeUp, this, &TrackerProvider::_onWake);
        connect(machine, &MachineStateWatch::locked, this, [this] {
            if (m_pauseSettings.pausesWhenLocked())
                spawn(pauseFor(PauseReason::locked, now()));
        });
    }
}

TrackerProvider::~TrackerProvider() = default;

DateTime TrackerProvider::now() const {
    return m_clock.now().toLocal();
}

// Derived values

TrackerProvider::Duration TrackerProvider::elapsed() const {
    if (m_status == TimerStatus::active && m_segmentReading)
        return m_baseElapsed + (m_monotonic.reading() - *m_segmentReading);
    return m_baseElapsed;
}

TrackerProvider::Duration TrackerProvider::displayedTodayTotal() const {
    if (m_status == TimerStatus::active || m_status == TimerStatus::paused)
        return m_todayTotal + elapsed();
    return m_todayTotal;
}

QString TrackerProvider::formattedTodayTotal() const {
    return formatHoursMinutes(displayedTodayTotal());
}

QString TrackerProvider::formattedElapsed() const {
    return formatClock(elapsed());
}

std::optional<QString> TrackerProvider::formattedStartedAt() const {
    if (!m_startedAt)
        return std::nullopt;
    return formatStartedAt(*m_startedAt);
}

std::optional<QString> TrackerProvider::formattedLastScreenshot() const {
    const std::optional<Duration> since = m_capture.sinceLastScreenshot();
    if (!since)
        return std::nullopt;
    return formatAgo(*since);
}

QString TrackerProvider::formattedLastSessionTotal() const {
    return formatHoursMinutes(m_lastSessionTotal);
}

std::optional<QString> TrackerProvider::latestScreenshot() const {
    if (m_capture.screenshots().isEmpty())
        return std::nullopt;
    return m_capture.screenshots().last();
}

// Segments: the stretches of a session between a start or resume and a pause or end

void TrackerProvider::_setStatus(TimerStatus status) {
    m_status = status;
    m_sender.setTimerRunning(status == TimerStatus::active || status == TimerStatus::paused);
}

void TrackerProvider::_setRunning(DateTime startedAt, Duration tracked) {
    _setStatus(TimerStatus::active);
    m_startedAt = startedAt;
    m_baseElapsed = tracked;
    m_segmentStart = now();
    m_segmentReading = m_monotonic.reading();
    m_autoPause.reset();
}

void TrackerProvider::takeProfile(const UserProfileModel &profile) {
    if (profile.data)
        m_capture.takeInterval(*profile.data);
}

void TrackerProvider::beginSegment(bool saveSnapshot) {
    if (m_status != TimerStatus::active)
        return;
    spawn(discard(m_trackingServiceController.start()));
    m_ticker.reset();
    m_ticker = m_timers.periodic(1s, [this] { _onTick(); });
    m_capture.start();
    m_idle.start();
    if (saveSnapshot)
        _persistSession();
}

TrackerProvider::Duration TrackerProvider::endSegment() {
    const Duration tracked = elapsed();
    m_ticker.reset();
    m_capture.stop();
    m_idle.stop();
    m_baseElapsed = tracked;
    m_segmentStart.reset();
    m_segmentReading.reset();
    return tracked;
}

void TrackerProvider::_onTick() {
    if (wholeSeconds(elapsed()) % 5 == 0)
        _persistSession();
    notifyListeners();
}

// Timer operations

QCoro::Task<> TrackerProvider::start() {
    if (m_status != TimerStatus::idle && m_status != TimerStatus::completed)
        co_return;
    const std::optional<Project> &selected = m_projectList.selected();
    if (!selected || !selected->id) {
        setError(QCoreApplication::translate("velmora::TrackerProvider",
                                             "Select a project before you start tracking"));
        co_return;
    }
    if (m_sender.isSyncing()) {
        setError(QCoreApplication::translate("velmora::TrackerProvider",
                                             "Syncing earlier offline work — try again in a moment"));
        co_return;
    }
    const Project project = *selected;
    m_isStarting = true;
    notifyListeners();

    QPointer<TrackerProvider> self(this);
    std::exception_ptr failure;
    try {
        co_await m_capture.purgeCache();
        if (!self)
            co_return;
        // Timer calls the server has not had yet go first; while a pause or stop of an earlier
        // session still waits, a new time log would be refused, so this one is recorded here.
        co_await m_sender.sendStoredCalls();
        if (!self)
            co_return;
        const bool online = co_await m_connectivity.hasConnection();
        if (!self)
            co_return;
        // The server still runs a timer it must stop first: a stop on its way, or the time log
        // the sync opened for a session recorded here. Until then this one is recorded here.
        if (online && !m_sender.blocksStart() && !m_outbox.hasOpenTimeLog(_account()))
            co_await _startOnline(project);
        else
            co_await _startOffline(project);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_isStarting = false;
    notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> TrackerProvider::_startOnline(Project project) {
    QPointer<TrackerProvider> self(this);
    std::exception_ptr failure;
    try {
        const TrackingStartModel response = co_await m_trackingApi.start(*project.id);
        if (!self)
            co_return;
        std::optional<TimeLog> timeLog;
        if (response.data && response.data->timeLog)
            timeLog = response.data->timeLog;
        m_timeLogId = timeLog ? timeLog->id : std::nullopt;
        _setRunning(timeLog && timeLog->startedAt ? timeLog->startedAt->toLocal() : now(), Duration::zero());
        m_capture.forgetScreenshots();
        m_offlineSession.reset();
        co_await m_capture.refreshInterval();
        if (!self)
            co_return;
        beginSegment();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    logTrackerFailure("start tracking failed: ", failure);
    const FailureClass failureClass = classifyFailure(failure);
    if (failureClass == FailureClass::NoResponse || failureClass == FailureClass::Retryable ||
        failureClass == FailureClass::SignInUnreadable) {
        // The machine has a network but the server does not answer (or only that it is busy), or
        // the keyring cannot give the sign-in now: the time is tracked all the same, on this
        // computer, and goes up later from the time it began.
        qCInfo(lcTrackerProvider).noquote()
            << (failureClass == FailureClass::SignInUnreadable
                    ? QStringLiteral("the sign-in cannot be read now: recording the session on this computer")
                    : QStringLiteral("the server did not answer: recording the session on this computer"));
        co_await _startOffline(project);
        co_return;
    }
    if (!m_unended.noteRefusal(trackerFailureText(failure)))
        setError(QCoreApplication::translate("velmora::TrackerProvider", "Could not start tracking"));
}

OfflineSession TrackerProvider::_newLocalRecording(const Project &project, Duration tracked) {
    m_timeLogId.reset();
    OfflineSession session;
    session.localId = QStringLiteral("local_") + QString::number(m_clock.now().microsecondsSinceEpoch());
    session.projectId = project.id.value_or(QString());
    session.projectName = project.name;
    session.startedAt = now();
    session.status = OfflineSessionStatus::recording;
    session.account = _account();
    m_offlineSession = session;
    m_localRecordingBase = tracked;
    return session;
}

QCoro::Task<> TrackerProvider::_startOffline(Project project) {
    const OfflineSession session = _newLocalRecording(project, Duration::zero());
    _setRunning(session.startedAt, Duration::zero());
    m_capture.forgetScreenshots();
    // The ticker stores the first snapshot of a local recording.
    beginSegment(false);
    // Store what the session holds now: the first capture pass may have added to it already.
    const OfflineSession current = *m_offlineSession;
    co_await m_outbox.record(current);
}

QCoro::Task<> TrackerProvider::pause() {
    return _pause(false);
}

QCoro::Task<> TrackerProvider::_pause(bool beforeSleep) {
    if (m_status != TimerStatus::active)
        co_return;
    endSegment();
    _setStatus(TimerStatus::paused);
    _persistSession();
    // A session recorded here keeps its pauses for the server, which would count them otherwise.
    if (m_offlineSession) {
        m_offlineSession->pauses.append(OfflinePause{.pausedAt = now(), .resumedAt = std::nullopt});
        spawn(m_outbox.record(*m_offlineSession));
    }
    notifyListeners();
    co_await _sendLifecycle(LifecycleCall::pause, beforeSleep);
}

QCoro::Task<> TrackerProvider::resume() {
    if (m_status != TimerStatus::paused)
        co_return;
    _setStatus(TimerStatus::active);
    m_segmentStart = now();
    m_segmentReading = m_monotonic.reading();
    m_autoPause.reset();
    m_tellOnWake = false;
    if (m_offlineSession && !m_offlineSession->pauses.isEmpty() &&
        !m_offlineSession->pauses.last().resumedAt) {
        m_offlineSession->pauses.last().resumedAt = *m_segmentStart;
        spawn(m_outbox.record(*m_offlineSession));
    }
    beginSegment();
    notifyListeners();
    co_await _sendLifecycle(LifecycleCall::resume);
}

QCoro::Task<> TrackerProvider::pauseFor(PauseReason reason, DateTime since) {
    if (m_status != TimerStatus::active)
        co_return;
    const AutoPause paused{reason, since};
    m_autoPause = paused;
    qCInfo(lcTrackerProvider).noquote() << QStringLiteral("pausing the session: ") + pauseExplanation(paused);
    // Before a sleep the desktop would show the notification to nobody; it goes on waking.
    if (reason == PauseReason::asleep)
        m_tellOnWake = true;
    else
        spawn(_tellPaused(pauseExplanation(paused)));
    co_await _pause(reason == PauseReason::asleep);
}

QString TrackerProvider::pauseExplanation(const AutoPause &pause) {
    switch (pause.reason) {
    case PauseReason::asleep:
        return tr("Paused while your computer was asleep");
    case PauseReason::locked:
        return tr("Paused while your screen was locked");
    case PauseReason::away: {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(pause.since.millisecondsSinceEpoch());
        return tr("You were away since %1 — tracking paused")
            .arg(QLocale().toString(at.time(), QLocale::ShortFormat));
    }
    }
    return QString();
}

QCoro::Task<> TrackerProvider::_pauseBeforeSleep(std::shared_ptr<SleepDelay> delay) {
    co_await pauseFor(PauseReason::asleep, now());
    // The server has the pause, or it waits in the queue: the machine may sleep now.
    delay.reset();
}

void TrackerProvider::_onWake() {
    if (!m_tellOnWake)
        return;
    m_tellOnWake = false;
    if (m_status == TimerStatus::paused && m_autoPause)
        spawn(_tellPaused(pauseExplanation(*m_autoPause)));
    notifyListeners();
}

QCoro::Task<> TrackerProvider::_tellPaused(QString explanation) {
    co_await m_notifications.show(tr("Tracking paused"), explanation);
}

QCoro::Task<> TrackerProvider::_sendLifecycle(LifecycleCall call, bool withTime) {
    // The server has no timer for a session recorded here: the call is tried once, as a courtesy.
    if (m_offlineSession)
        co_await m_sender.tryCallOnce(call, m_timeLogId);
    else
        co_await m_sender.sendCall(call, m_timeLogId, withTime);
}

QCoro::Task<> TrackerProvider::end() {
    if (m_status != TimerStatus::active && m_status != TimerStatus::paused)
        co_return;
    const Duration tracked = endSegment();
    m_autoPause.reset();
    m_tellOnWake = false;
    m_lastSessionTotal = tracked;
    m_lastSessionStartedAt = m_startedAt;
    m_todayTotal += tracked;
    m_baseElapsed = Duration::zero();
    _setStatus(TimerStatus::completed);
    m_startedAt.reset();
    m_capture.forgetLastScreenshotAt();
    spawn(m_trackingServiceController.stop());

    if (m_offlineSession) {
        co_await _finishLocalRecording(tracked);
        co_return;
    }
    _clearLiveSession();
    notifyListeners();
    co_await m_sender.sendCall(LifecycleCall::stop, m_timeLogId);
}

QCoro::Task<> TrackerProvider::_finishLocalRecording(Duration tracked) {
    OfflineSession session = *m_offlineSession;
    session.endedAt = now();
    session.elapsedSeconds = wholeSeconds(tracked - m_localRecordingBase);
    session.status = OfflineSessionStatus::pendingSync;
    m_offlineSession = session;
    QPointer<TrackerProvider> self(this);
    co_await m_outbox.record(session);
    if (!self)
        co_return;
    // A new local recording may have begun while this one was being saved; that one stays.
    if (m_offlineSession && m_offlineSession->localId == session.localId)
        m_offlineSession.reset();
    notifyListeners();
}

QCoro::Task<> TrackerProvider::submitTimesheet() {
    if (m_status != TimerStatus::completed)
        co_return;
    const std::optional<QString> id = m_timeLogId;
    _setStatus(TimerStatus::idle);
    m_lastSessionTotal = Duration::zero();
    m_lastSessionStartedAt.reset();
    m_capture.forgetScreenshots();
    _clearLiveSession();
    notifyListeners();

    if (id) {
        QPointer<TrackerProvider> self(this);
        // After the kept uploads of its time log, so the timesheet is complete when submitted.
        co_await m_sender.sendCall(LifecycleCall::submit, *id);
        if (!self)
            co_return;
    }
    // Only drop the id when no new session has taken its place meanwhile.
    if (m_timeLogId == id)
        m_timeLogId.reset();
}

void TrackerProvider::resumeFromCompleted() {
    if (m_status != TimerStatus::completed)
        return;
    m_todayTotal -= m_lastSessionTotal;
    const Duration tracked = m_lastSessionTotal;
    _setRunning(m_lastSessionStartedAt ? *m_lastSessionStartedAt : now(), tracked);
    m_lastSessionTotal = Duration::zero();
    m_lastSessionStartedAt.reset();

    // The session that ended was recorded here (it has no time log): its record is closed and
    // waits for upload, so what is tracked from now on goes into a new local recording.
    const std::optional<Project> &selected = m_projectList.selected();
    if (!m_timeLogId && selected && selected->id) {
        const OfflineSession session = _newLocalRecording(*selected, tracked);
        spawn(m_outbox.record(session));
    }
    beginSegment();
    notifyListeners();
}

QCoro::Task<> TrackerProvider::maybeSyncOffline() {
    QPointer<TrackerProvider> self(this);
    co_await m_sender.deliver();
    if (self)
        notifyListeners();
}

qsizetype TrackerProvider::pendingLifecycleCalls() const {
    return m_sender.pendingCalls();
}

qsizetype TrackerProvider::pendingUploads() const {
    return m_sender.pendingUploads();
}

bool TrackerProvider::isCatchingUp() const {
    return m_sender.isCatchingUp();
}

bool TrackerProvider::isDeliveryRetryScheduled() const {
    return m_sender.isRetryScheduled();
}

void TrackerProvider::storeUnsent() {
    m_sender.storeUnsent();
}

void TrackerProvider::noteSignedIn() {
    if (m_needsSignIn) {
        m_needsSignIn = false;
        notifyListeners();
    }
    spawn(maybeSyncOffline());
}

qsizetype TrackerProvider::unsentRecordings() const {
    const std::optional<QString> account = _account();
    QSet<QString> unsent;
    for (const OfflineSession &session : m_outbox.sessions()) {
        if (session.hasKnownKind() && session.belongsTo(account) &&
            (session.isPending() || session.status == OfflineSessionStatus::recording))
            unsent.insert(session.isKeptUploads() ? session.serverTimeLogId.value_or(session.localId)
                                                  : session.localId);
    }
    if (m_timeLogId && m_sender.hasPendingUploads(*m_timeLogId))
        unsent.insert(*m_timeLogId);
    return unsent.size();
}

qsizetype TrackerProvider::otherAccountsRecordings() const {
    const std::optional<QString> account = _account();
    const QList<OfflineSession> sessions = m_outbox.sessions();
    return std::count_if(sessions.cbegin(), sessions.cend(), [&account](const OfflineSession &session) {
        return session.hasKnownKind() && !session.belongsTo(account);
    });
}

QCoro::Task<> TrackerProvider::discardOtherAccountsWork() {
    QPointer<TrackerProvider> self(this);
    const std::optional<QString> account = _account();
    for (const OfflineSession &session : m_outbox.sessions()) {
        if (!session.hasKnownKind() || session.belongsTo(account))
            continue;
        qCWarning(lcTrackerProvider).noquote()
            << QStringLiteral("removing, as the user asked, the work of another account: ") + session.localId;
        const QString localId = session.localId;
        co_await m_outbox.discard(localId);
        if (!self)
            co_return;
    }
    co_await m_sender.dropOtherAccountsCalls();
    if (self)
        notifyListeners();
}

TrackerProvider::SetAsideWork TrackerProvider::setAsideWork() const {
    SetAsideWork out;
    std::optional<DateTime> latest;
    for (const SetAsideItem &item : m_outbox.setAsideItems()) {
        ++out.items;
        if (!latest || !(item.setAsideAt < *latest)) {
            latest = item.setAsideAt;
            out.lastReason = item.reason;
        }
    }
    return out;
}

std::optional<QString> TrackerProvider::_account() const {
    if (!m_signIn)
        return std::nullopt;
    const std::optional<SignedInAccount> account = m_signIn->account();
    return account ? std::optional<QString>(account->id) : std::nullopt;
}

// Live session and unended sessions

void TrackerProvider::_persistSession() {
    if (!m_startedAt)
        return;
    LiveSession session;
    session.timeLogId = m_timeLogId;
    if (const std::optional<Project> &selected = m_projectList.selected()) {
        session.projectId = selected->id;
        session.projectName = selected->name;
    }
    session.startedAt = *m_startedAt;
    session.elapsedSeconds = wholeSeconds(elapsed());
    session.savedAt = now();
    spawn(discard(m_sessionStorage.save(session)));
}

void TrackerProvider::_clearLiveSession() {
    spawn(discard(m_sessionStorage.clear()));
}

QCoro::Task<> TrackerProvider::resumeUnendedSession() {
    // Only instead of a session of this run, never over a running one.
    if (m_status != TimerStatus::idle && m_status != TimerStatus::completed)
        co_return;
    co_await m_unended.resume();
}

QCoro::Task<> TrackerProvider::_continueUnended(UnendedSessions::Continuation continuation) {
    if (continuation.timeLogId)
        m_timeLogId = continuation.timeLogId;
    const std::optional<LiveSession> &saved = continuation.saved;
    _setRunning(saved ? saved->startedAt : now(), saved ? Duration(saved->elapsed()) : Duration::zero());
    m_offlineSession.reset();
    if (saved && saved->projectId)
        m_projectList.restoreSelection(*saved->projectId, saved->projectName);
    m_capture.forgetScreenshots();
    QPointer<TrackerProvider> self(this);
    co_await m_capture.refreshInterval();
    if (self)
        beginSegment();
}

QCoro::Task<> TrackerProvider::endUnendedSessionAndStartNew() {
    if (m_status != TimerStatus::idle && m_status != TimerStatus::completed)
        co_return;
    co_await m_unended.endAndStartNew();
}

void TrackerProvider::dismissUnendedSession() {
    m_unended.dismiss();
}

// Projects

QCoro::Task<> TrackerProvider::fetchProjects() {
    return m_projectList.fetch();
}

void TrackerProvider::searchProjects(const QString &query) {
    m_projectList.search(query);
}

void TrackerProvider::selectProject(std::optional<Project> project) {
    m_projectList.select(std::move(project));
}

} // namespace velmora
