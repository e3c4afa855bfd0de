#include "core/api/api_utils/api_client.h"
#include "core/api/user_api/user_api.h"
#include "core/provider/user_provider.h"
#include "platform/secure_store.h"
#include "services/storage_service.h"
#include "shared/user_local_storage_service.h"

#include "fake_clock.h"
#include "log_capture.h"
#include "recording_sleeper.h"
#include "test_http_server.h"
#include "wait.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using namespace std::chrono_literals;

namespace {
const QByteArray fullProfile = R"({"success":true,"data":{
  "id":"u1","firstName":"Ana","lastName":"Lima","displayName":7,"email":"ana@example.com",
  "phoneNumber":null,"avatarUrl":{"small":"a.png"},"jobTitle":"Designer","timezone":"Europe/Lisbon",
  "location":["Lisbon"],"role":"employee","is2FAEnabled":false,"isEmailVerified":true,
  "onboardingCompleted":true,"mustResetPassword":false,"organizationId":12.5,
  "screenshotIntervalMinutes":5,"screenshotsPerTenMinutes":2,
  "notificationSettings":{"emailNotifications":true,"pushNotifications":false,"notifyTimesheetApproved":true,
  "notifyTimesheetRejected":true,"notifyLeaveDecision":false,"notifyAssignedToProject":true}},
  "timestamp":"2024-05-01T07:30:00.000Z"})";
} // namespace

class TestUserProvider : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<MemorySecureStore> secure;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<RecordingSleeper> sleeper;
    std::unique_ptr<UserLocalStorageService> session;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<UserApiImpl> userApi;
    std::unique_ptr<UserProvider> provider;

    void answer(int status, const QByteArray &body) {
        TestHttpServer::Response r;
        r.status = status;
        r.body = body;
        server->enqueue(r);
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<TestHttpServer>();
        QVERIFY(server->listen());
        storage = std::make_unique<StorageService>(dir->path());
        awaitTask(storage->init());
        secure = std::make_unique<MemorySecureStore>();
        clock = std::make_unique<FakeClock>();
        sleeper = std::make_unique<RecordingSleeper>();
        session = std::make_unique<UserLocalStorageService>(*storage, *secure, *clock);
        ApiClient::Config config;
        config.baseUrl = server->url();
        config.session = session.get();
        config.clock = clock.get();
        config.sleeper = sleeper.get();
        config.timeout = 2s;
        api = std::make_unique<ApiClient>(config);
        userApi = std::make_unique<UserApiImpl>(*api);
        provider = std::make_unique<UserProvider>(*userApi);
        awaitTask(session->saveAuthSession("tok-user"));
    }

    void fetchesTheWholeProfile() {
        answer(200, fullProfile);
        QSignalSpy changed(provider.get(), &BaseNotifier::changed);
        QVERIFY(awaitTask(provider->fetchUserProfile()));
        QCOMPARE(toString(provider->state()), QString("ViewState.DataFetched"));
        QCOMPARE(changed.size(), 2); // Busy, then DataFetched
        const auto request = server->received().at(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path(), QByteArray("/api/v1/users/me"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer tok-user"));
        const auto &data = *provider->profile()->data;
        QCOMPARE(data.firstName, std::optional<QString>("Ana"));
        QCOMPARE(data.screenshotsPerTenMinutes, std::optional<qint64>(2));
        QCOMPARE(data.notificationSettings->notifyLeaveDecision, std::optional<bool>(false));
        // "Any" members keep what arrived, kind and all; written back in the same order.
        const auto written = provider->profile()->toJson();
        const auto original = nlohmann::ordered_json::parse(fullProfile.toStdString());
        QCOMPARE(QString::fromStdString(written.dump()), QString::fromStdString(original.dump()));
        QVERIFY(written["data"]["organizationId"].is_number_float());
        QVERIFY(written["data"]["displayName"].is_number_integer());
    }

    void nullDataIsNoData() {
        answer(200, R"({"success":true,"data":null,"timestamp":null})");
        QVERIFY(!awaitTask(provider->fetchUserProfile()));
        QCOMPARE(toString(provider->state()), QString("ViewState.NoDataAvailable"));
        QVERIFY(provider->profile().has_value());
    }

    void wrongKindFailsTheWholeDecode_data() {
        QTest::addColumn<QByteArray>("member");
        QTest::newRow("number as first name") << QByteArray(R"("firstName":5)");
        QTest::newRow("text as interval") << QByteArray(R"("screenshotIntervalMinutes":"10")");
        QTest::newRow("real as interval") << QByteArray(R"("screenshotsPerTenMinutes":2.5)");
        QTest::newRow("text as flag") << QByteArray(R"("is2FAEnabled":"yes")");
        QTest::newRow("list as settings") << QByteArray(R"("notificationSettings":[])");
        QTest::newRow("text in settings")
            << QByteArray(R"("notificationSettings":{"emailNotifications":"on"})");
    }

    void wrongKindFailsTheWholeDecode() {
        QFETCH(QByteArray, member);
        answer(200, fullProfile);
        QVERIFY(awaitTask(provider->fetchUserProfile()));
        LogCapture log;
        answer(200, R"({"success":true,"data":{"id":"u1",)" + member + "}}");
        QVERIFY(!awaitTask(provider->fetchUserProfile()));
        QCOMPARE(toString(provider->state()), QString("ViewState.Error"));
        QCOMPARE(provider->errorMessage(), QString("Could not load your profile"));
        QCOMPARE(log.count("UserProvider: fetchUserProfile failed: "), 1);
        // The profile from before stays.
        QCOMPARE(provider->profile()->data->firstName, std::optional<QString>("Ana"));
    }

    void serverFailureIsAnError() {
        answer(500, R"({"message":"down"})");
        QVERIFY(!awaitTask(provider->fetchUserProfile()));
        QCOMPARE(toString(provider->state()), QString("ViewState.Error"));
        QVERIFY(!provider->profile().has_value());
    }
};

QTEST_GUILESS_MAIN(TestUserProvider)
#include "tst_user_provider.moc"
