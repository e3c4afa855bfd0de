#include "features/tracker/capture_loop.h"

#include "core/api/tracking_api/tracking_api.h"
#include "core/api/user_api/user_api.h"
#include "features/tracker/tracker_failure.h"
#include "services/offline_session_store.h"
#include "shared/async.h"
#include "shared/device_timezone.h"

#include <QDebug>
#include <QPointer>
#include <QSet>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace velmora {

namespace {

// The interval the profile asks for, or none when it asks for nothing usable.
std::optional<std::chrono::seconds> intervalOf(const UserProfileModel::Data &profile) {
    if (profile.screenshotsPerTenMinutes && *profile.screenshotsPerTenMinutes > 0) {
        const long long seconds =
            std::llround(600.0 / static_cast<double>(*profile.screenshotsPerTenMinutes));
        // More than 1200 a ten minutes would round to a zero period: keep the last interval.
        if (seconds > 0)
            return std::chrono::seconds(seconds);
        return std::nullopt;
    }
    if (profile.screenshotIntervalMinutes && *profile.screenshotIntervalMinutes > 0)
        return std::chrono::minutes(*profile.screenshotIntervalMinutes);
    return std::nullopt;
}

} // namespace

CaptureLoop::CaptureLoop(const Dependencies &d, Session session, QObject *parent)
    : QObject(parent), m_trackingApi(d.trackingApi), m_userApi(d.userApi), m_offlineStore(d.offlineStore),
      m_clock(d.clock), m_timers(d.timers), m_session(std::move(session)),
      m_screenshotService(d.messenger, d.screenshotDirectory, d.clock), m_activeAppService(d.messenger),
      m_inputMonitor(d.messenger, d.clock), m_permissionService(d.messenger, d.notifications) {}

CaptureLoop::~CaptureLoop() = default;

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
    m_timer.reset();
    m_inputMonitor.stop();
}

void CaptureLoop::forgetScreenshots() {
    m_screenshots.clear();
    m_lastScreenshotAt.reset();
}

QCoro::Task<> CaptureLoop::_pass() {
    if (!m_session.isActive())
        co_return;
    QPointer<CaptureLoop> self(this);
    const std::optional<QString> activeApp = co_await m_activeAppService.currentApp();
    if (!self)
        co_return;
    co_await _recordActivity(activeApp);
    if (!self)
        co_return;
    const QStringList files = co_await m_screenshotService.capture();
    // A pause or end while the host captured: the images belong to no running session.
    if (!self || files.isEmpty() || !m_session.isActive())
        co_return;

    const DateTime capturedAt = now();
    m_lastScreenshotAt = capturedAt;
    const std::optional<OfflineSession> &recording = m_session.localRecording();
    const std::optional<QString> localId =
        recording ? std::optional<QString>(recording->localId) : std::nullopt;
    std::optional<QString> timezone;
    if (localId) {
        timezone = co_await DeviceTimezone::resolve();
        if (!self)
            co_return;
    }

    QList<OfflineScreenshot> recorded;
    const qsizetype count = files.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString &file = files.at(i);
        m_screenshots.append(file);
        qInfo().noquote() << QStringLiteral("Captured screenshot %1/%2: %3 (activeApp: %4)")
                                 .arg(i + 1)
                                 .arg(count)
                                 .arg(file, activeApp.value_or(QStringLiteral("null")));
        if (!localId) {
            spawn(_upload(file, capturedAt, activeApp));
            continue;
        }
        recorded.append(OfflineScreenshot{.filePath = file,
                                          .capturedAt = capturedAt,
                                          .activeApp = activeApp,
                                          .timezone = timezone,
                                          .monitorIndex = i,
                                          .monitorCount = count,
                                          .uploaded = false});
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
    const std::vector<ActivitySample> samples{sample};
    co_await loggedCall("submit activities failed: ", m_trackingApi.submitActivities(samples, *timeLogId));
}

QCoro::Task<> CaptureLoop::_upload(QString file, DateTime capturedAt, std::optional<QString> activeApp) {
    const std::optional<QString> timeLogId = m_session.timeLogId();
    if (!timeLogId)
        co_return; // kept on disk and in the list, never sent
    QPointer<CaptureLoop> self(this);
    const QString timezone = co_await DeviceTimezone::resolve();
    if (!self)
        co_return;
    ScreenshotUpload upload;
    upload.activeApp = activeApp;
    upload.capturedAt = capturedAt;
    upload.file = file;
    upload.timeLogId = *timeLogId;
    upload.timezone = timezone;
    co_await loggedCall("upload screenshot failed: ", m_trackingApi.uploadScreenshot(upload));
}

QCoro::Task<> CaptureLoop::_updateLocalRecording(QString localId,
                                                 std::function<void(OfflineSession &)> change) {
    std::optional<OfflineSession> &recording = m_session.localRecording();
    if (recording && recording->localId == localId) {
        change(*recording);
        const OfflineSession session = *recording;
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

QCoro::Task<> CaptureLoop::_ensureInputPermission() {
    QPointer<CaptureLoop> self(this);
    try {
        const AppPermissionStatus status = co_await m_permissionService.check(AppPermission::appUsage);
        if (self && status != AppPermissionStatus::granted)
            co_await m_permissionService.request(AppPermission::appUsage);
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
        m_interval = *asked;
}

QCoro::Task<> CaptureLoop::purgeCache() {
    QSet<QString> keep;
    for (const OfflineSession &session : m_offlineStore.loadAll()) {
        for (const OfflineScreenshot &shot : session.screenshots) {
            if (!shot.uploaded)
                keep.insert(shot.filePath);
        }
    }
    co_await m_screenshotService.purgeCache(keep);
}

} // namespace velmora
