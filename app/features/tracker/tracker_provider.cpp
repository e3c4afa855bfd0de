#include "features/tracker/tracker_provider.h"

#include "core/api/project_api/project_api.h"
#include "core/api/tracking_api/tracking_api.h"
#include "core/api/user_api/user_api.h"
#include "features/sync/sync_manager.h"
#include "platform/error_reporter.h"
#include "platform/local_notifications.h"
#include "services/connectivity_service.h"
#include "services/storage_service.h"
#include "shared/async.h"
#include "shared/device_timezone.h"
#include "shared/logging.h"
#include "shared/stack_trace.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace velmora {

using namespace std::chrono_literals;

namespace {

QString errorText(std::exception_ptr error) {
    return ErrorReporter::describe(error).second;
}

void logFailure(const char *what, std::exception_ptr error) {
    qCWarning(lcTrackerProvider).noquote()
        << QLatin1String(what) + errorText(error) + "\n" + currentStackTrace();
}

QString twoDigits(std::int64_t value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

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
    : BaseNotifier(parent), m_projectApi(*d.projectApi), m_trackingApi(*d.trackingApi), m_userApi(*d.userApi),
      m_syncManager(*d.syncManager), m_connectivity(*d.connectivity), m_clock(*d.clock), m_timers(*d.timers),
      m_screenshotService(*d.messenger, d.screenshotDirectory, *d.clock), m_activeAppService(*d.messenger),
      m_sessionStorage(*d.storage, *d.clock), m_projectCache(*d.storage),
      m_offlineStore(*d.storage, *d.clock), m_inputMonitor(*d.messenger, *d.clock),
      m_permissionService(*d.messenger, *d.notifications) {
    // Work recorded without a connection goes up as soon as one is back.
    connect(&m_connectivity, &ConnectivityService::onStatusChange, this, [this](bool connected) {
        if (connected)
            spawn(maybeSyncOffline());
    });
}

TrackerProvider::~TrackerProvider() = default;

DateTime TrackerProvider::now() const {
    return m_clock.now().toLocal();
}

// Derived values

TrackerProvider::Duration TrackerProvider::elapsed() const {
    if (m_status == TimerStatus::active && m_segmentStart)
        return m_baseElapsed + (m_clock.now() - *m_segmentStart);
    return m_baseElapsed;
}

TrackerProvider::Duration TrackerProvider::displayedTodayTotal() const {
    if (m_status == TimerStatus::active || m_status == TimerStatus::paused)
        return m_todayTotal + elapsed();
    return m_todayTotal;
}

QString TrackerProvider::formatHoursMinutes(Duration duration) {
    const std::int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(duration).count();
    return QString::number(minutes / 60) + QStringLiteral("h ") + twoDigits(minutes % 60) +
           QStringLiteral("m");
}

QString TrackerProvider::formatClock(Duration duration) {
    const std::int64_t seconds = wholeSeconds(duration);
    return twoDigits(seconds / 3600) + ':' + twoDigits(seconds / 60 % 60) + ':' + twoDigits(seconds % 60);
}

QString TrackerProvider::formatStartedAt(const DateTime &startedAt) {
    const QTime time =
        QDateTime::fromMSecsSinceEpoch(startedAt.millisecondsSinceEpoch(), Qt::LocalTime).time();
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    const QLatin1String half = time.hour() < 12 ? QLatin1String("AM") : QLatin1String("PM");
    return QStringLiteral("Started at ") + QString::number(hour12) + ':' + twoDigits(time.minute()) + ' ' +
           half;
}

QString TrackerProvider::formatAgo(Duration since) {
    // A clock set back shows "0 sec ago", not a negative age.
    const std::int64_t seconds = std::max<std::int64_t>(0, wholeSeconds(since));
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral(" sec ago");
    if (seconds / 60 < 60)
        return QString::number(seconds / 60) + QStringLiteral(" min ago");
    return QString::number(seconds / 3600) + QStringLiteral(" hr ago");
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
    if (!m_lastScreenshotAt)
        return std::nullopt;
    return formatAgo(m_clock.now() - *m_lastScreenshotAt);
}

QString TrackerProvider::formattedLastSessionTotal() const {
    return formatHoursMinutes(m_lastSessionTotal);
}

std::optional<QString> TrackerProvider::latestScreenshot() const {
    if (m_screenshots.isEmpty())
        return std::nullopt;
    return m_screenshots.last();
}

std::optional<QString> TrackerProvider::_runningTimerIdFromError(const QString &errorText) {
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

// Timer operations

QCoro::Task<> TrackerProvider::start() {
    if (m_status != TimerStatus::idle && m_status != TimerStatus::completed)
        co_return;
    if (!m_selectedProject || !m_selectedProject->id) {
        setError(QStringLiteral("Select a project before you start tracking"));
        co_return;
    }
    if (m_syncManager.isSyncing()) {
        setError(QStringLiteral("Syncing earlier offline work — try again in a moment"));
        co_return;
    }
    const Project project = *m_selectedProject;
    m_isStarting = true;
    notifyListeners();

    QPointer<TrackerProvider> self(this);
    std::exception_ptr failure;
    try {
        co_await _purgeScreenshotCache();
        if (!self)
            co_return;
        const bool online = co_await m_connectivity.hasConnection();
        if (!self)
            co_return;
        if (online)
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
        m_status = TimerStatus::active;
        m_startedAt = timeLog && timeLog->startedAt ? timeLog->startedAt->toLocal() : now();
        m_baseElapsed = Duration::zero();
        m_segmentStart = now();
        m_screenshots.clear();
        m_lastScreenshotAt.reset();
        m_offlineSession.reset();

        co_await _refreshScreenshotInterval();
        if (!self)
            co_return;
        co_await m_trackingServiceController.start();
        if (!self)
            co_return;
        // A pause or end while the interval was fetched wins.
        if (m_status != TimerStatus::active)
            co_return;
        _startTicker();
        _startScreenshotTimer();
        _persistSession();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    logFailure("start tracking failed: ", failure);
    const std::optional<QString> runningId = _runningTimerIdFromError(errorText(failure));
    if (!runningId) {
        setError(QStringLiteral("Could not start tracking"));
        co_return;
    }
    m_hasUnendedSession = true;
    m_unendedTimeLogId = runningId;
}

QCoro::Task<> TrackerProvider::_startOffline(Project project) {
    m_timeLogId.reset();
    const DateTime startedAt = now();
    OfflineSession session;
    session.localId = QStringLiteral("local_") + QString::number(m_clock.now().microsecondsSinceEpoch());
    session.projectId = *project.id;
    session.projectName = project.name;
    session.startedAt = startedAt;
    session.status = OfflineSessionStatus::recording;
    m_offlineSession = session;

    m_status = TimerStatus::active;
    m_startedAt = startedAt;
    m_baseElapsed = Duration::zero();
    m_segmentStart = now();
    m_screenshots.clear();
    m_lastScreenshotAt.reset();

    QPointer<TrackerProvider> self(this);
    co_await m_trackingServiceController.start();
    if (!self)
        co_return;
    if (m_status == TimerStatus::active) {
        _startTicker();
        _startScreenshotTimer();
    }
    // Store what the session holds now (a first capture may have added to it); when it already
    // ended meanwhile, its end was stored and must not be overwritten with a recording.
    if (m_offlineSession && m_offlineSession->localId == session.localId) {
        const OfflineSession current = *m_offlineSession;
        co_await m_offlineStore.upsert(current);
    }
}

void TrackerProvider::_startTicker() {
    m_ticker.reset();
    m_ticker = m_timers.periodic(1s, [this] { _onTick(); });
}

void TrackerProvider::_onTick() {
    if (wholeSeconds(elapsed()) % 5 == 0)
        _persistSession();
    notifyListeners();
}

void TrackerProvider::_stopTimers() {
    m_ticker.reset();
    m_screenshotTimer.reset();
}

QCoro::Task<> TrackerProvider::pause() {
    if (m_status != TimerStatus::active)
        co_return;
    const Duration tracked = elapsed();
    _stopTimers();
    m_inputMonitor.stop();
    m_baseElapsed = tracked;
    m_segmentStart.reset();
    m_status = TimerStatus::paused;
    _persistSession();
    notifyListeners();

    try {
        co_await m_trackingApi.pause();
    } catch (...) {
        logFailure("pause tracking failed: ", std::current_exception());
    }
}

QCoro::Task<> TrackerProvider::resume() {
    if (m_status != TimerStatus::paused)
        co_return;
    m_status = TimerStatus::active;
    m_segmentStart = now();

    QPointer<TrackerProvider> self(this);
    co_await m_trackingServiceController.start();
    if (!self)
        co_return;
    if (m_status == TimerStatus::active) {
        _startTicker();
        _startScreenshotTimer();
    }
    _persistSession();
    notifyListeners();

    try {
        co_await m_trackingApi.resume();
    } catch (...) {
        logFailure("resume tracking failed: ", std::current_exception());
    }
}

QCoro::Task<> TrackerProvider::end() {
    if (m_status != TimerStatus::active && m_status != TimerStatus::paused)
        co_return;
    const Duration tracked = elapsed();
    _stopTimers();
    m_inputMonitor.stop();

    m_lastSessionTotal = tracked;
    m_lastSessionStartedAt = m_startedAt;
    m_todayTotal += tracked;
    m_baseElapsed = Duration::zero();
    m_segmentStart.reset();
    m_status = TimerStatus::completed;
    m_startedAt.reset();
    m_lastScreenshotAt.reset();
    spawn(m_trackingServiceController.stop());

    if (!m_offlineSession) {
        _clearLiveSession();
        notifyListeners();
        try {
            co_await m_trackingApi.stop();
        } catch (...) {
            logFailure("stop tracking failed: ", std::current_exception());
        }
        co_return;
    }

    OfflineSession session = *m_offlineSession;
    session.endedAt = now();
    session.elapsedSeconds = wholeSeconds(tracked);
    session.status = OfflineSessionStatus::pendingSync;
    m_offlineSession = session;
    QPointer<TrackerProvider> self(this);
    co_await m_offlineStore.upsert(session);
    if (!self)
        co_return;
    // A new local recording may have begun while this one was being saved; that one stays.
    if (m_offlineSession && m_offlineSession->localId == session.localId)
        m_offlineSession.reset();
    notifyListeners();
    spawn(maybeSyncOffline());
}

QCoro::Task<> TrackerProvider::submitTimesheet() {
    if (m_status != TimerStatus::completed)
        co_return;
    const std::optional<QString> id = m_timeLogId;
    m_status = TimerStatus::idle;
    m_lastSessionTotal = Duration::zero();
    m_lastSessionStartedAt.reset();
    m_screenshots.clear();
    _clearLiveSession();
    notifyListeners();

    if (id) {
        QPointer<TrackerProvider> self(this);
        try {
            co_await m_trackingApi.submit(*id);
        } catch (...) {
            logFailure("submit timesheet failed: ", std::current_exception());
        }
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
    m_baseElapsed = m_lastSessionTotal;
    m_segmentStart = now();
    m_startedAt = m_lastSessionStartedAt ? *m_lastSessionStartedAt : now();
    m_lastSessionTotal = Duration::zero();
    m_lastSessionStartedAt.reset();
    m_status = TimerStatus::active;

    spawn(discard(m_trackingServiceController.start()));
    _startTicker();
    _startScreenshotTimer();
    _persistSession();
    notifyListeners();
}

QCoro::Task<> TrackerProvider::maybeSyncOffline() {
    if (m_status == TimerStatus::active || m_status == TimerStatus::paused || m_syncManager.isSyncing())
        co_return;
    QPointer<TrackerProvider> self(this);
    try {
        const bool online = co_await m_connectivity.hasConnection();
        if (!self || !online)
            co_return;
        co_await m_offlineStore.finalizeStaleRecordings();
        if (!self)
            co_return;
        if (m_offlineStore.hasPending())
            co_await m_syncManager.sync();
    } catch (...) {
        logFailure("maybeSyncOffline failed: ", std::current_exception());
    }
}

// Live session and unended sessions

void TrackerProvider::_persistSession() {
    if (!m_startedAt)
        return;
    LiveSession session;
    session.timeLogId = m_timeLogId;
    if (m_selectedProject) {
        session.projectId = m_selectedProject->id;
        session.projectName = m_selectedProject->name;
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
    const std::optional<QString> takenId = m_unendedTimeLogId;
    m_hasUnendedSession = false;
    m_isResolvingUnended = true;
    notifyListeners();

    QPointer<TrackerProvider> self(this);
    try {
        co_await m_trackingApi.resume();
    } catch (...) {
        logFailure("resuming unended session failed: ", std::current_exception());
    }
    if (!self)
        co_return;

    const std::optional<LiveSession> saved = m_sessionStorage.load();
    if (takenId && *takenId != QLatin1String("unknown"))
        m_timeLogId = takenId;
    else if (saved && saved->timeLogId)
        m_timeLogId = saved->timeLogId;

    m_status = TimerStatus::active;
    m_startedAt = saved ? saved->startedAt : now();
    m_baseElapsed = saved ? Duration(saved->elapsed()) : Duration::zero();
    m_segmentStart = now();
    m_offlineSession.reset();

    if (!m_selectedProject && saved && saved->projectId) {
        const auto found = std::find_if(m_projects.begin(), m_projects.end(),
                                        [&](const Project &p) { return p.id == saved->projectId; });
        if (found != m_projects.end()) {
            m_selectedProject = *found;
        } else {
            Project project;
            project.id = saved->projectId;
            project.name = saved->projectName;
            m_selectedProject = project;
        }
    }
    m_screenshots.clear();
    m_lastScreenshotAt.reset();

    co_await _refreshScreenshotInterval();
    if (!self)
        co_return;
    co_await m_trackingServiceController.start();
    if (!self)
        co_return;
    if (m_status == TimerStatus::active) {
        _startTicker();
        _startScreenshotTimer();
        _persistSession();
    }
    m_isResolvingUnended = false;
    m_unendedTimeLogId.reset();
    notifyListeners();
}

QCoro::Task<> TrackerProvider::endUnendedSessionAndStartNew() {
    m_hasUnendedSession = false;
    m_isResolvingUnended = true;
    notifyListeners();

    QPointer<TrackerProvider> self(this);
    try {
        co_await m_trackingApi.stop();
    } catch (...) {
        logFailure("ending unended session failed: ", std::current_exception());
    }
    if (!self)
        co_return;
    m_unendedTimeLogId.reset();
    m_isResolvingUnended = false;
    notifyListeners();

    co_await start();
}

void TrackerProvider::dismissUnendedSession() {
    if (!m_hasUnendedSession)
        return;
    m_hasUnendedSession = false;
    m_unendedTimeLogId.reset();
    notifyListeners();
}

// Capture loop

void TrackerProvider::_startScreenshotTimer() {
    spawn(_ensureInputPermission());
    m_inputMonitor.start();
    m_screenshotTimer.reset();
    spawn(_captureNow());
    // Never a zero period: the interval keeps its last usable value.
    m_screenshotTimer = m_timers.periodic(m_screenshotInterval, [this] { spawn(_captureNow()); });
}

QCoro::Task<> TrackerProvider::_captureNow() {
    if (m_status != TimerStatus::active)
        co_return;
    QPointer<TrackerProvider> self(this);
    const std::optional<QString> activeApp = co_await m_activeAppService.currentApp();
    if (!self)
        co_return;
    co_await _captureActivity(activeApp);
    if (!self)
        co_return;
    const QStringList files = co_await m_screenshotService.capture();
    if (!self)
        co_return;
    if (files.isEmpty() || m_status != TimerStatus::active)
        co_return;

    const DateTime capturedAt = now();
    m_lastScreenshotAt = capturedAt;
    const std::optional<QString> localId =
        m_offlineSession ? std::optional<QString>(m_offlineSession->localId) : std::nullopt;
    std::optional<QString> timezone;
    if (localId) {
        timezone = co_await DeviceTimezone::resolve();
        if (!self)
            co_return;
    }

    const qsizetype count = files.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString &file = files.at(i);
        m_screenshots.append(file);
        qInfo().noquote() << QStringLiteral("Captured screenshot %1/%2: %3 (activeApp: %4)")
                                 .arg(i + 1)
                                 .arg(count)
                                 .arg(file, activeApp.value_or(QStringLiteral("null")));
        if (!localId) {
            spawn(_uploadScreenshot(file, capturedAt, activeApp));
            continue;
        }
        OfflineScreenshot shot;
        shot.filePath = file;
        shot.capturedAt = capturedAt;
        shot.activeApp = activeApp;
        shot.timezone = timezone;
        shot.monitorIndex = i;
        shot.monitorCount = count;
        shot.uploaded = false;
        // Named first: GCC 12 mishandles temporaries built inside a co_await expression.
        std::function<void(OfflineSession &)> append = [shot](OfflineSession &session) {
            session.screenshots.append(shot);
        };
        const QString id = *localId;
        co_await _updateOfflineSession(id, std::move(append));
        if (!self)
            co_return;
    }
    notifyListeners();
}

QCoro::Task<> TrackerProvider::_captureActivity(std::optional<QString> activeApp) {
    const ActivitySample sample = m_inputMonitor.takeSample(activeApp);
    if (m_offlineSession) {
        const QString localId = m_offlineSession->localId;
        std::function<void(OfflineSession &)> append = [sample](OfflineSession &session) {
            session.activities.append(sample);
        };
        co_await _updateOfflineSession(localId, std::move(append));
        co_return;
    }
    if (!m_timeLogId)
        co_return; // nowhere to send it
    const std::vector<ActivitySample> samples{sample};
    const QString timeLogId = *m_timeLogId;
    try {
        co_await m_trackingApi.submitActivities(samples, timeLogId);
    } catch (...) {
        logFailure("submit activities failed: ", std::current_exception());
    }
}

QCoro::Task<> TrackerProvider::_uploadScreenshot(QString file, DateTime capturedAt,
                                                 std::optional<QString> activeApp) {
    if (!m_timeLogId)
        co_return; // kept on disk and in the list, never sent
    const QString timeLogId = *m_timeLogId;
    QPointer<TrackerProvider> self(this);
    const QString timezone = co_await DeviceTimezone::resolve();
    if (!self)
        co_return;
    ScreenshotUpload upload;
    upload.activeApp = activeApp;
    upload.capturedAt = capturedAt;
    upload.file = file;
    upload.timeLogId = timeLogId;
    upload.timezone = timezone;
    try {
        co_await m_trackingApi.uploadScreenshot(upload);
    } catch (...) {
        logFailure("upload screenshot failed: ", std::current_exception());
    }
}

QCoro::Task<> TrackerProvider::_updateOfflineSession(QString localId,
                                                     std::function<void(OfflineSession &)> change) {
    if (m_offlineSession && m_offlineSession->localId == localId) {
        change(*m_offlineSession);
        const OfflineSession session = *m_offlineSession;
        co_await m_offlineStore.upsert(session);
        co_return;
    }
    for (OfflineSession stored : m_offlineStore.loadAll()) {
        if (stored.localId != localId)
            continue;
        change(stored);
        co_await m_offlineStore.upsert(stored);
        co_return;
    }
}

QCoro::Task<> TrackerProvider::_ensureInputPermission() {
    try {
        const AppPermissionStatus status = co_await m_permissionService.check(AppPermission::appUsage);
        if (status != AppPermissionStatus::granted)
            co_await m_permissionService.request(AppPermission::appUsage);
    } catch (...) {
        logFailure("input permission check failed: ", std::current_exception());
    }
}

QCoro::Task<> TrackerProvider::_refreshScreenshotInterval() {
    QPointer<TrackerProvider> self(this);
    std::exception_ptr failure;
    try {
        const UserProfileModel profile = co_await m_userApi.getSelf();
        if (!self)
            co_return;
        if (!profile.data)
            throw std::runtime_error("the profile has no data");
        const auto &data = *profile.data;
        if (data.screenshotsPerTenMinutes && *data.screenshotsPerTenMinutes > 0) {
            const long long seconds =
                std::llround(600.0 / static_cast<double>(*data.screenshotsPerTenMinutes));
            // More than 1200 a ten minutes would round to a zero period: keep the last interval.
            if (seconds > 0)
                m_screenshotInterval = std::chrono::seconds(seconds);
        } else if (data.screenshotIntervalMinutes && *data.screenshotIntervalMinutes > 0) {
            m_screenshotInterval = std::chrono::minutes(*data.screenshotIntervalMinutes);
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        logFailure("refresh screenshot interval failed: ", failure);
}

QCoro::Task<> TrackerProvider::_purgeScreenshotCache() {
    QSet<QString> keep;
    for (const OfflineSession &session : m_offlineStore.loadAll()) {
        for (const OfflineScreenshot &shot : session.screenshots) {
            if (!shot.uploaded)
                keep.insert(shot.filePath);
        }
    }
    co_await m_screenshotService.purgeCache(keep);
}

// Projects

std::vector<Project> TrackerProvider::filteredProjects() const {
    if (m_searchQuery.trimmed().isEmpty())
        return m_projects;
    const QString query = m_searchQuery.toLower();
    std::vector<Project> matches;
    for (const Project &project : m_projects) {
        if (project.name.value_or(QString()).toLower().contains(query))
            matches.push_back(project);
    }
    return matches;
}

void TrackerProvider::searchProjects(const QString &query) {
    m_searchQuery = query;
    notifyListeners();
}

void TrackerProvider::selectProject(std::optional<Project> project) {
    m_selectedProject = std::move(project);
    notifyListeners();
}

QCoro::Task<> TrackerProvider::fetchProjects() {
    m_isLoadingProjects = true;
    m_projectsError.reset();
    notifyListeners();

    QPointer<TrackerProvider> self(this);
    const QString couldNotLoad = QStringLiteral("Could not load projects");
    std::exception_ptr failure;
    try {
        const bool online = co_await m_connectivity.hasConnection();
        if (!self)
            co_return;
        if (!online) {
            m_projects = m_projectCache.load();
            m_projectsError = m_projects.empty() ? std::optional<QString>(couldNotLoad) : std::nullopt;
        } else {
            const ProjectModel model = co_await m_projectApi.getProjects();
            if (!self)
                co_return;
            m_projects = model.data ? model.data->projects : std::vector<Project>{};
            m_projectsError.reset();
            co_await m_projectCache.save(m_projects);
            if (!self)
                co_return;
            if (m_selectedProject) {
                const bool stillAssigned =
                    std::any_of(m_projects.begin(), m_projects.end(),
                                [&](const Project &p) { return p.id == m_selectedProject->id; });
                if (!stillAssigned)
                    m_selectedProject.reset();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        logFailure("fetchProjects failed: ", failure);
        std::vector<Project> cached = m_projectCache.load();
        if (!cached.empty()) {
            m_projects = std::move(cached);
            m_projectsError.reset();
        } else {
            m_projectsError = couldNotLoad;
        }
    }
    m_isLoadingProjects = false;
    m_projectsLoaded = true;
    notifyListeners();
}

} // namespace velmora
