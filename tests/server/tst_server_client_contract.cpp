// The desktop application's own endpoint classes against the reference server: every request
// they send is accepted and every answer decodes into their models, including the refusal text
// the tracker reads the running timer's id from and the token refresh of the API client.
#include "core/api/api_utils/api_client.h"
#include "core/api/api_utils/app_exception.h"
#include "core/api/auth_api/auth_api.h"
#include "core/api/models/auth_poll_response_model.h"
#include "core/api/project_api/project_api.h"
#include "core/api/tracking_api/tracking_api.h"
#include "core/api/user_api/user_api.h"
#include "features/tracker/tracker_provider.h"
#include "platform/error_reporter.h"
#include "platform/secure_store.h"
#include "services/offline_session.h"
#include "services/storage_service.h"
#include "shared/user_local_storage_service.h"

#include "fake_clock.h"
#include "recording_sleeper.h"
#include "secrets.h"
#include "server_fixture.h"
#include "wait.h"

#include <QFile>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace velmora;
using Json = nlohmann::ordered_json;

class TestServerClientContract : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServerFixture> f;
    QTemporaryDir clientDir;
    ErrorReporter reporter; // log only
    std::unique_ptr<StorageService> storage;
    MemorySecureStore secure;
    FakeClock clientClock;
    RecordingSleeper sleeper;
    std::unique_ptr<UserLocalStorageService> session;
    std::unique_ptr<ApiClient> api;

    // Both sides' clocks move together.
    void advanceSeconds(qint64 seconds) {
        f->clock.advanceSeconds(seconds);
        clientClock.advance(std::chrono::seconds(seconds));
    }

private slots:
    void initTestCase() {
        f = std::make_unique<ServerFixture>(
            [](server::ServerOptions &options) { options.accessTtlSeconds = 60; });
        QVERIFY(f->start());
        clientClock.set(DateTime::fromMillisecondsSinceEpoch(f->clock.nowMs()));
        storage = std::make_unique<StorageService>(clientDir.path(), reporter);
        awaitTask(storage->init());
        session = std::make_unique<UserLocalStorageService>(*storage, secure, clientClock);
        ApiClient::Config config;
        config.baseUrl = f->base;
        config.session = session.get();
        config.clock = &clientClock;
        config.sleeper = &sleeper;
        config.timeout = std::chrono::milliseconds(5000);
        api = std::make_unique<ApiClient>(config);
    }
    void cleanupTestCase() {
        api.reset();
        f.reset();
    }

    void signInThroughTheDeviceFlow() {
        AuthApiImpl auth(*api);
        const AuthInitResponseModel init =
            awaitTask(auth.initAuthentication(QStringLiteral("Contract laptop")));
        QVERIFY(init.success.value_or(false));
        QVERIFY(init.timestamp);
        QVERIFY(init.data);
        QVERIFY(init.data->deviceCode && !init.data->deviceCode->isEmpty());
        QVERIFY(init.data->userCode);
        QCOMPARE(*init.data->verificationUriComplete,
                 f->base.toString() + QStringLiteral("/device?code=") + *init.data->userCode);
        QCOMPARE(init.data->expiresInSeconds, std::optional<qint64>(600));
        QCOMPARE(init.data->pollIntervalSeconds, std::optional<qint64>(3));

        const AuthPollResponseModel pending = awaitTask(auth.pollAuthentication(*init.data->deviceCode));
        QVERIFY(pending.data);
        QVERIFY(pending.data->status == AuthPollStatus::pending);

        QCOMPARE(f->decide(*init.data->userCode, QStringLiteral("approve")).status, 200);
        advanceSeconds(3);
        // The answer as text, to see the refresh token the model leaves aside.
        PostOptions options;
        options.body = Json::object();
        (*options.body)["deviceCode"] = init.data->deviceCode->toStdString();
        options.headers = jsonHeaders();
        options.requiresToken = false;
        const QUrl pollUrl(f->base.toString() + QStringLiteral("/api/v1/auth/desktop/poll"));
        const QString answer = awaitTask(api->post(pollUrl, std::move(options)));
        const AuthPollResponseModel approved = authPollResponseModelFromJson(answer);
        QVERIFY(approved.data);
        QVERIFY(approved.data->status == AuthPollStatus::approved);
        QVERIFY(approved.data->accessToken);
        QVERIFY(approved.data->user);
        QCOMPARE(approved.data->user->firstName, std::optional<QString>(QStringLiteral("Demo")));
        QCOMPARE(approved.data->user->lastName, std::optional<QString>(QStringLiteral("User")));

        awaitTask(session->saveAuthSession(*approved.data->accessToken));
        const Json raw = Json::parse(answer.toStdString());
        awaitTask(session->saveRefreshToken(QString::fromStdString(raw["data"]["refreshToken"])));
        // The application reads the expiry from the token itself.
        QCOMPARE(session->getTokenExpiry(),
                 std::optional<DateTime>(clientClock.now() + std::chrono::seconds(60)));

        QVERIFY(awaitTask(auth.pollAuthentication(*init.data->deviceCode)).data->status ==
                AuthPollStatus::consumed);
    }

    void profileAndProjects() {
        const UserProfileModel profile = awaitTask(UserApiImpl(*api).getSelf());
        QVERIFY(profile.data);
        QCOMPARE(profile.data->firstName, std::optional<QString>(QStringLiteral("Demo")));
        QCOMPARE(profile.data->screenshotsPerTenMinutes, std::optional<qint64>(3));
        QCOMPARE(profile.data->screenshotIntervalMinutes, std::optional<qint64>(10));
        QVERIFY(profile.data->notificationSettings);

        const ProjectModel projects = awaitTask(ProjectApiImpl(*api).getProjects());
        QVERIFY(projects.data);
        QCOMPARE(projects.data->projects.size(), std::size_t(3));
        QCOMPARE(projects.data->projects[0].name, std::optional<QString>(QStringLiteral("Website redesign")));
        QVERIFY(projects.data->projects[0].todayHours);
        QCOMPARE(projects.data->projects[0].todayHoursFormatted,
                 std::optional<QString>(QStringLiteral("0h 00m")));
    }

    void aWholeTrackedSession() {
        TrackingApiImpl tracking(*api);
        const ProjectModel projects = awaitTask(ProjectApiImpl(*api).getProjects());
        const QString projectId = *projects.data->projects[0].id;

        const TrackingStartModel started = awaitTask(tracking.start(projectId));
        QVERIFY(started.data && started.data->timeLog);
        const QString timeLogId = *started.data->timeLog->id;
        QCOMPARE(started.data->timeLog->startedAt, std::optional<DateTime>(clientClock.now()));
        QCOMPARE(started.data->timeLog->project->name,
                 std::optional<QString>(QStringLiteral("Website redesign")));
        QCOMPARE(started.data->timeLog->status, std::optional<QString>(QStringLiteral("running")));

        // A second start is refused in the words the tracker looks for.
        QString refusal;
        try {
            awaitTask(tracking.start(*projects.data->projects[1].id));
        } catch (const AppException &error) {
            refusal = error.toString();
        }
        QVERIFY(!refusal.isEmpty());
        QCOMPARE(TrackerProvider::_runningTimerIdFromError(refusal), std::optional<QString>(timeLogId));

        ActivitySample sample;
        sample.windowStart = clientClock.now().toUtc();
        sample.windowEnd = (clientClock.now() + std::chrono::minutes(10)).toUtc();
        sample.activeApp = QStringLiteral("Code");
        sample.keyboardStrokes = 12;
        sample.activityPercent = 40;
        QVERIFY(awaitTask(tracking.submitActivities({sample}, timeLogId)).success.value_or(false));
        QCOMPARE(f->store().activitiesOf(timeLogId).size(), std::size_t(1));
        QCOMPARE(f->store().activitiesOf(timeLogId)[0].keyboardStrokes, 12LL);

        const QString imagePath = clientDir.filePath(QStringLiteral("screen_0.png"));
        QFile image(imagePath);
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(ServerFixture::png());
        image.close();
        ScreenshotUpload upload{.activeApp = QStringLiteral("Code"),
                                .capturedAt = DateTime::fromMicrosecondsSinceEpoch(1714986000123456),
                                .file = imagePath,
                                .timeLogId = timeLogId,
                                .timezone = QStringLiteral("Europe/Berlin")};
        QVERIFY(awaitTask(tracking.uploadScreenshot(upload)).success.value_or(false));
        const std::vector<server::ScreenshotRecord> shots = f->store().screenshotsOf(timeLogId);
        QCOMPARE(shots.size(), std::size_t(1));
        QCOMPARE(shots[0].capturedAt, TrackingApiImpl::capturedAtFormText(upload.capturedAt));
        QCOMPARE(shots[0].timezone, QStringLiteral("Europe/Berlin"));

        QVERIFY(awaitTask(tracking.pause()).success.value_or(false));
        QVERIFY(awaitTask(tracking.resume()).success.value_or(false));

        // The access token runs out; the client refreshes it on its way and the call goes through.
        const QString refreshBefore = awaitTask(session->getRefreshToken());
        advanceSeconds(61);
        QVERIFY(awaitTask(tracking.stop()).success.value_or(false));
        QVERIFY(awaitTask(session->getRefreshToken()) != refreshBefore);
        // The server replaced it. (Presented again now, within the grace window, it would get a
        // new pair of its own, as a refresh answer lost on the way.)
        const std::optional<server::RefreshTokenRecord> replaced =
            f->store().refreshToken(server::secrets::sha256Hex(refreshBefore.toLatin1()));
        QVERIFY(replaced && replaced->revokedAt);

        QVERIFY(awaitTask(tracking.submit(timeLogId)).success.value_or(false));
        QCOMPARE(f->store().timeLogById(timeLogId)->status, QStringLiteral("submitted"));
    }
};

QTEST_GUILESS_MAIN(TestServerClientContract)
#include "tst_server_client_contract.moc"
