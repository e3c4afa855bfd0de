#include "features/tracker/capture_loop.h"

#include "core/api/user_api/user_api.h"
#include "features/sync/outbox.h"
#include "features/sync/sync_manager.h"
#include "features/tracker/tracker_failure.h"
#include "services/offline_session_store.h"
#include "services/storage_service.h"
#include "shared/async.h"
#include "shared/device_timezone.h"
#include "shared/logging.h"
#include "shared/server_values.h"

#include <QDebug>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmora {

namespace {

constexpr qint64 shortestInterval = 1;
constexpr qint64 longestInterval = 24 * 3600;

// The interval the profile asks for, or none when it asks for nothing usable. The formula's own
// results stand; only where it gives no usable period (more than 1200 screenshots per ten
// minutes round to 0 s; more than a day) is the interval held to 1 s to 24 h: a timer cannot
// run with a zero period nor take more than a day.
std::optional<std::chrono::seconds> intervalOf(const UserProfileModel::Data &profile) {
    if (profile.screenshotsPerTenMinutes && *profile.screenshotsPerTenMinutes > 0) {
        const long long seconds =
            std::llround(600.0 / static_cast<double>(*profile.screenshotsPerTenMinutes));
        return std::chrono::seconds(
            clampedFromServer(seconds, shortestInterval, longestInterval, "screenshot interval"));
    }
    if (profile.screenshotIntervalMinutes && *profile.screenshotIntervalMinutes > 0) {
        const qint64 minutes = *profile.screenshotIntervalMinutes;
        const qint64 seconds = minutes > std::numeric_limits<qint64>::max() / 60
                                   ? std::numeric_limits<qint64>::max()
                                   : minutes * 60;
        return std::chrono::seconds(
            clampedFromServer(seconds, shortestInterval, longestInterval, "screenshot interval"));
    }
    return std::nullopt;
}

} // namespace

CaptureLoop::CaptureLoop(const Dependencies &d, Session session, QObject *parent)
    : QObject(parent), m_sender(d.sender), m_userApi(d.userApi), m_outbox(d.outbox), m_storage(d.storage),
      m_clock(d.clock), m_monotonic(d.monotonic), m_timers(d.timers), m_session(std::move(session)),
      m_screenshotService(d.messenger, d.screenshotDirectory, d.clock), m_activeAppService(d.messenger),
      m_inputMonitor(d.messenger, d.clock), m_permissionService(d.messenger, d.notifications),
      m_activeAppHint(d.messenger, d.notifications, d.storage) {
    connect(&m_inputMonitor, &InputMonitorService::inputSeen, this, [this] {
        m_inputSeen = true;
        emit inputSeen();
    });
    // The last interval known, from an earlier run if need be: a session that starts without a
    // connection cannot ask the profile.
    bool ok = false;
    const qint64 stored = m_storage.getString(QLatin1String(intervalKey)).value_or(QString()).toLongLong(&ok);
    if (ok && stored >= shortestInterval && stored <= longestInterval)
        m_interval = std::chrono::seconds(stored);
}

CaptureLoop::~CaptureLoop() = default;

std::optional<QString> CaptureLoop::_sessionIdentity() const {
    if (const std::optional<OfflineSession> &recording = m_session.localRecording())
        return recording->localId;
    return m_session.timeLogId();
}

DateTime CaptureLoop::now() const {
    return m_clock.now().toLocal();
}

void CaptureLoop::start() {
    spawn(_ensureInputPermission());
    m_inputMonitor.start();
    m_timer.reset();
    spawn(_pass());
    // Never a zero period: the interval keeps its last usable value.
    m_timer = m_timers.periodic(m_interval, [this] { spawn(_pass()); });
}

void CaptureLoop::stop() {
    const bool wasRunning = m_timer != nullptr;
    m_timer.reset();
    // The time since the last pass was worked too: its counts go out as a last, shorter sample.
    if (wasRunning) {
        spawn(_recordActivity(m_lastActiveApp));
        // Nothing is captured until the next segment: the desktop need not show the screen as
        // shared meanwhile.
        spawn(m_screenshotService.release());
    }
    m_inputMonitor.stop();
}

void CaptureLoop::forgetScreenshots() {
    m_screenshots.clear();
    m_lastScreenshotAt.reset();
    m_lastScreenshotReading.reset();
}

std::optional<std::chrono::microseconds> CaptureLoop::sinceLastScreenshot() const {
    if (!m_lastScreenshotAt || !m_lastScreenshotReading)
        return std::nullopt;
    return m_monotonic.reading() - *m_lastScreenshotReading;
}

QCoro::Task<> CaptureLoop::_pass() {
    if (!m_session.isActive())
        co_return;
    QPointer<CaptureLoop> self(this);
    // Counted while under way, whichever way the pass ends.
    struct UnderWay {
        QPointer<CaptureLoop> loop;
        explicit UnderWay(CaptureLoop *owner) : loop(owner) { ++owner->m_passesUnderWay; }
        ~UnderWay() {
            if (loop)
                --loop->m_passesUnderWay;
        }
        UnderWay(const UnderWay &) = delete;
        UnderWay &operator=(const UnderWay &) = delete;
    } underWay(this);
    // The session this pass is for: a capture that returns after it ended belongs to no other.
    const std::optional<QString> sessionAtStart = _sessionIdentity();
    // The pictures are those of the moment the pass was asked for (its interval's tick), however
    // long the host takes to name the application and to capture (a portal's consent dialog can
    // hold the pictures for minutes): that is their time, and a pass that starts late because the
    // one before it was slow has a time of its own, never that one's.
    const DateTime capturedAt = now();
    const std::chrono::microseconds askedReading = m_monotonic.reading();
    const std::optional<QString> activeApp = co_await m_activeAppService.currentApp();
    if (!self)
        co_return;
    m_lastActiveApp = activeApp;
    // Not known: the user may be told what would make it known. The pass does not wait for that.
    if (!activeApp)
        spawn(m_activeAppHint.offer());
    co_await _recordActivity(activeApp);
    if (!self)
        co_return;
    const QStringList files = co_await m_screenshotService.capture();
    // A pause or end while the host captured: the images belong to no running session, and not to
    // one that started meanwhile either.
    if (!self || files.isEmpty() || !m_session.isActive() || _sessionIdentity() != sessionAtStart)
        co_return;

    m_lastScreenshotAt = capturedAt;
    m_lastScreenshotReading = askedReading;
    const QString timezone = co_await DeviceTimezone::resolve();
    if (!self)
        co_return;
    // Where the images go is decided once they are all there, so they go together.
    const std::optional<OfflineSession> &recording = m_session.localRecording();
    const std::optional<QString> localId =
        recording ? std::optional<QString>(recording->localId) : std::nullopt;
    const std::optional<QString> timeLogId = localId ? std::nullopt : m_session.timeLogId();

    QList<OfflineScreenshot> recorded;
    const qsizetype count = files.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString &file = files.at(i);
        m_screenshots.append(file);
        qInfo().noquote() << QStringLiteral("Captured screenshot %1/%2: %3 (activeApp: %4)")
                                 .arg(i + 1)
                                 .arg(count)
                                 .arg(file, activeApp.value_or(QStringLiteral("null")));
        const OfflineScreenshot shot{.filePath = file,
                                     .capturedAt = capturedAt,
                                     .activeApp = activeApp,
                                     .timezone = timezone,
                                     .monitorIndex = i,
                                     .monitorCount = count,
                                     .uploaded = false};
        if (localId)
            recorded.append(shot);
        else if (timeLogId) // without a time log the image stays on disk and in the list, never sent
            m_sender.handOver(
                LiveUploads::Item{.timeLogId = *timeLogId,
                                  .projectId = m_session.projectId(),
                                  .screenshot = shot,
                                  .sample = {},
                                  .account = m_session.account ? m_session.account() : std::nullopt});
    }
    if (localId) {
        // Named first: GCC 12 mishandles temporaries built inside a co_await expression.
        std::function<void(OfflineSession &)> append = [recorded](OfflineSession &session) {
            session.screenshots.append(recorded);
        };
        co_await _updateLocalRecording(*localId, std::move(append));
        if (!self)
            co_return;
    }
    emit captured();
}

QCoro::Task<> CaptureLoop::_recordActivity(std::optional<QString> activeApp) {
    const ActivitySample sample = m_inputMonitor.takeSample(activeApp);
    if (const std::optional<OfflineSession> &recording = m_session.localRecording()) {
        std::function<void(OfflineSession &)> append = [sample](OfflineSession &session) {
            session.activities.append(sample);
        };
        co_await _updateLocalRecording(recording->localId, std::move(append));
        co_return;
    }
    const std::optional<QString> timeLogId = m_session.timeLogId();
    if (!timeLogId)
        co_return; // nowhere to send it
    m_sender.handOver(LiveUploads::Item{.timeLogId = *timeLogId,
                                        .projectId = m_session.projectId(),
                                        .screenshot = std::nullopt,
                                        .sample = sample,
                                        .account = m_session.account ? m_session.account() : std::nullopt});
}

QCoro::Task<> CaptureLoop::_updateLocalRecording(QString localId,
                                                 std::function<void(OfflineSession &)> change) {
    std::optional<OfflineSession> &recording = m_session.localRecording();
    if (recording && recording->localId == localId) {
        change(*recording);
        const OfflineSession session = *recording;
        co_await m_outbox.record(session);
        co_return;
    }
    // A recording that ended while the pass ran: its stored record takes what the pass made.
    co_await m_outbox.update(localId, change);
}

QCoro::Task<> CaptureLoop::_ensureInputPermission() {
    QPointer<CaptureLoop> self(this);
    try {
        const AppPermissionStatus status = co_await m_permissionService.check(AppPermission::appUsage);
        if (!self)
            co_return;
        m_inputGranted = status == AppPermissionStatus::granted;
        if (!m_inputGranted) {
            const AppPermissionStatus asked = co_await m_permissionService.request(AppPermission::appUsage);
            if (self)
                m_inputGranted = asked == AppPermissionStatus::granted;
        }
    } catch (...) {
        logTrackerFailure("input permission check failed: ", std::current_exception());
    }
}

QCoro::Task<> CaptureLoop::refreshInterval() {
    QPointer<CaptureLoop> self(this);
    std::exception_ptr failure;
    std::optional<std::chrono::seconds> asked;
    try {
        const UserProfileModel profile = co_await m_userApi.getSelf();
        if (!profile.data)
            throw std::runtime_error("the profile has no data");
        asked = intervalOf(*profile.data);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        logTrackerFailure("refresh screenshot interval failed: ", failure);
    else if (asked)
        _setInterval(*asked);
}

void CaptureLoop::takeInterval(const UserProfileModel::Data &profile) {
    if (const std::optional<std::chrono::seconds> asked = intervalOf(profile))
        _setInterval(*asked);
}

void CaptureLoop::_setInterval(std::chrono::seconds interval) {
    const bool changed = interval != m_interval || !m_storage.containsKey(QLatin1String(intervalKey));
    m_interval = interval;
    if (changed)
        spawn(_storeInterval(interval));
}

QCoro::Task<> CaptureLoop::_storeInterval(std::chrono::seconds interval) {
    // Nothing of this object is used after the wait: it may be gone by then.
    if (!co_await m_storage.setString(QLatin1String(intervalKey), QString::number(interval.count())))
        qCWarning(lcTrackerProvider) << "the screenshot interval could not be stored:" << interval.count()
                                     << "s";
}

QCoro::Task<> CaptureLoop::purgeCache() {
    // Images a stored record still needs stay: recorded offline, kept after a failed upload, or
    // set aside after refusals.
    QSet<QString> keep = m_outbox.filesInUse();
    // And those handed over to the sender, which are on their way.
    keep.unite(m_sender.filesUnderWay());
    co_await m_screenshotService.purgeCache(keep);
}

} // namespace velmora
