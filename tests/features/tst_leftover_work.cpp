// Work an earlier run left behind: a session still "recording" (the run ended without closing it,
// as a crash leaves it) and one that ended and waits for its upload. When the tracker screen
// first shows, the first is closed and both go up, each on a time log of its own, in the order
// they were recorded; then their images and records are gone from this machine.

#include "features/tracker/tracker_screen.h"
#include "platform/provider_list.h"
#include "services/offline_session_store.h"
#include "services/storage_service.h"

#include "multipart_parts.h"
#include "recording_window_manager.h"
#include "tracker_fixture.h"

#include <QFile>
#include <QImage>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace velmora;
using namespace std::chrono_literals;

namespace {
// A field of a multipart body.
QString jsonField(const QByteArray &body, const char *name) {
    const auto json = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains(name) || !json[name].is_string())
        return {};
    return QString::fromStdString(json[name].get<std::string>());
}
} // namespace

class TestLeftoverWork : public QObject {
    Q_OBJECT

    std::unique_ptr<TrackerFixture> t;
    std::unique_ptr<ProviderList> providers;
    std::unique_ptr<RecordingWindowManager> windows;
    std::unique_ptr<TrackerScreen> screen;

    // A real PNG file, as a capture pass writes it.
    QString image(const QString &name) {
        const QString path = t->shotsDir() + QLatin1Char('/') + name;
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        return picture.save(path, "PNG") ? path : QString();
    }

    OfflineSession session(const QString &localId, const QString &projectId, DateTime startedAt,
                           const QString &shot) {
        OfflineSession s;
        s.localId = localId;
        s.projectId = projectId;
        s.projectName = QStringLiteral("Design");
        s.startedAt = startedAt;
        OfflineScreenshot screenshot;
        screenshot.filePath = shot;
        screenshot.capturedAt = startedAt + 10min;
        screenshot.activeApp = QStringLiteral("Code");
        screenshot.timezone = QStringLiteral("Europe/Lisbon");
        s.screenshots.append(screenshot);
        ActivitySample sample;
        sample.windowStart = startedAt;
        sample.windowEnd = startedAt + 10min;
        sample.keyboardStrokes = 42;
        s.activities.append(sample);
        return s;
    }

    QList<TestHttpServer::Request> requestsTo(const QByteArray &endpoint) const {
        QList<TestHttpServer::Request> out;
        for (const auto &r : t->fx.server.received()) {
            if (r.path().endsWith(endpoint))
                out << r;
        }
        return out;
    }

private slots:
    void init() {
        t = std::make_unique<TrackerFixture>();
        windows = std::make_unique<RecordingWindowManager>();
    }

    void cleanup() {
        screen.reset();
        providers.reset();
        t.reset();
    }

    void closedAndUploadedWhenTheTrackerScreenFirstShows() {
        // The earlier run: its own preferences store over this run's folder, and its images.
        const DateTime now = t->fx.clock.now();
        QVERIFY(QDir().mkpath(t->shotsDir()));
        const QString endedShot = image(QStringLiteral("screenshot_1.png"));
        const QString crashedShot = image(QStringLiteral("screenshot_2.png"));
        QVERIFY(!endedShot.isEmpty() && !crashedShot.isEmpty());
        OfflineSession ended =
            session(QStringLiteral("local_1"), QStringLiteral("p-ended"), now - 3h, endedShot);
        ended.endedAt = now - 2h;
        ended.elapsedSeconds = 3600;
        ended.status = OfflineSessionStatus::pendingSync;
        const OfflineSession crashed =
            session(QStringLiteral("local_2"), QStringLiteral("p-crashed"), now - 1h, crashedShot);
        QCOMPARE(crashed.status, QString(OfflineSessionStatus::recording));
        QVERIFY(!crashed.endedAt);
        {
            StorageService earlierRun(t->fx.dir.path(), t->fx.reporter);
            awaitTask(earlierRun.init());
            OfflineSessionStore store(earlierRun, t->fx.clock);
            awaitTask(store.upsert(ended));
            awaitTask(store.upsert(crashed));
        }

        // This run reads them from the file. Each upload's start waits for the test, so the
        // moments in between can be looked at.
        QVERIFY(t->start());
        t->script.holdStarts = true;
        OfflineSessionStore store(t->fx.storage, t->fx.clock);
        QCOMPARE(store.loadAll().size(), 2);
        QCOMPARE(store.loadAll().at(1).status, QString(OfflineSessionStatus::recording));
        providers = std::make_unique<ProviderList>();
        providers->value<TrackerProvider>(*t->tracker);
        providers->value<SyncManager>(*t->sync);
        screen = std::make_unique<TrackerScreen>(*providers, nullptr, windows.get());
        screen->resize(360, 700);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));

        // The first upload has begun: the session left recording was closed before it, at this
        // run's time, and waits its turn.
        QTRY_COMPARE(t->fx.server.heldCount(), 1);
        QVERIFY(t->sync->isSyncing());
        QCOMPARE(t->sync->totalSessions(), 2);
        QCOMPARE(t->sync->sessionIndex(), 1);
        QList<OfflineSession> during = store.loadAll();
        QCOMPARE(during.size(), 2);
        QCOMPARE(during.at(0).localId, ended.localId);
        QCOMPARE(during.at(0).status, QString(OfflineSessionStatus::syncing));
        QCOMPARE(during.at(1).localId, crashed.localId);
        QCOMPARE(during.at(1).status, QString(OfflineSessionStatus::pendingSync));
        QVERIFY(during.at(1).endedAt);
        QCOMPARE(during.at(1).endedAt->toIso8601String(), now.toLocal().toIso8601String());
        QVERIFY(
            screen->findChild<QWidget *>(QStringLiteral("_SyncProgressBanner"))->isVisibleTo(screen.get()));

        t->fx.server.releaseHeld();
        QTRY_COMPARE(t->sync->sessionIndex(), 2);
        QTRY_COMPARE(t->fx.server.heldCount(), 1);
        t->fx.server.releaseHeld();
        QTRY_VERIFY(!t->sync->isSyncing());

        // Nothing is left on this machine.
        QCOMPARE(store.loadAll().size(), 0);
        QVERIFY(!QFile::exists(endedShot));
        QVERIFY(!QFile::exists(crashedShot));
        QTRY_VERIFY(
            !screen->findChild<QWidget *>(QStringLiteral("_SyncProgressBanner"))->isVisibleTo(screen.get()));

        // On the server: each session on a time log of its own, in the order they were recorded.
        QStringList calls = t->calls();
        calls.removeAll(QStringLiteral("projects")); // the screen's own project list
        QCOMPARE(calls, (QStringList{"start", "stop", "screenshots", "activities", "start", "stop",
                                     "screenshots", "activities"}));
        const auto starts = requestsTo("/tracking/start");
        QCOMPARE(jsonField(starts.at(0).body, "projectId"), QStringLiteral("p-ended"));
        QCOMPARE(jsonField(starts.at(1).body, "projectId"), QStringLiteral("p-crashed"));
        const auto uploads = requestsTo("/tracking/screenshots");
        QCOMPARE(QString::fromUtf8(fieldOf(uploads.at(0).body, "timeLogId")), TrackerFixture::timeLogId(1));
        QCOMPARE(QString::fromUtf8(fieldOf(uploads.at(1).body, "timeLogId")), TrackerFixture::timeLogId(2));
        QVERIFY(uploads.at(0).body.contains("\x89PNG"));
        const auto activities = requestsTo("/tracking/activities");
        QCOMPARE(jsonField(activities.at(0).body, "timeLogId"), TrackerFixture::timeLogId(1));
        QCOMPARE(jsonField(activities.at(1).body, "timeLogId"), TrackerFixture::timeLogId(2));
    }
};

QTEST_MAIN(TestLeftoverWork)
#include "tst_leftover_work.moc"
