#include "build_info.h"
#include "core/api/api_utils/api_client.h"
#include "core/api/auth_api/auth_api.h"
#include "features/authentication/authentication_provider.h"
#include "platform/device_info.h"
#include "platform/error_reporter.h"
#include "platform/secure_store.h"
#include "platform/url_opener.h"
#include "services/storage_service.h"
#include "shared/user_local_storage_service.h"

#include "advancing_sleeper.h"
#include "fake_clock.h"
#include "log_capture.h"
#include "recording_sleeper.h"
#include "test_http_server.h"
#include "wait.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace velmora;
using Response = TestHttpServer::Response;
using namespace std::chrono_literals;

namespace {
class FakeDeviceInfo final : public DeviceInfoSource {
public:
    Names names;
    bool queryFails = false;
    QString local;
    QCoro::Task<Names> query() override {
        if (queryFails)
            throw std::runtime_error("device query refused");
        co_return names;
    }
    QString localHostName() override { return local; }
};

class RecordingOpener final : public UrlOpener {
public:
    QList<QUrl> opened;
    QCoro::Task<bool> open(const QUrl &url) override {
        opened.append(url);
        co_return true;
    }
};

Response ok(const QByteArray &data) {
    Response r;
    r.body = "{\"success\":true,\"data\":" + data + ",\"timestamp\":\"2024-05-01T07:30:00.000Z\"}";
    return r;
}

Response failing(int status) {
    Response r;
    r.status = status;
    r.body = "{\"success\":false,\"message\":\"Server unavailable\"}";
    return r;
}

const QByteArray deviceCode = "dev-code-secret";
const QByteArray initData = "{\"deviceCode\":\"dev-code-secret\",\"userCode\":\"WXYZ-1234\","
                            "\"verificationUri\":\"https://v.example/device\","
                            "\"verificationUriComplete\":\"https://v.example/device?code=WXYZ-1234\"}";
const QByteArray approved =
    "{\"status\":\"approved\",\"accessToken\":\"tok-access-approved\",\"sessionId\":\"s1\","
    "\"user\":{\"id\":\"u1\",\"firstName\":\"Ana\",\"lastName\":\"Lima\",\"email\":\"ana@example.com\"}}";
} // namespace

class TestAuthenticationProvider : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestHttpServer> server;
    ErrorReporter reporter; // log only
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<MemorySecureStore> secure;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<RecordingSleeper> apiSleeper;
    std::unique_ptr<AdvancingSleeper> sleeper;
    std::unique_ptr<UserLocalStorageService> session;
    std::unique_ptr<ApiClient> api;
    FakeDeviceInfo *device = nullptr;
    RecordingOpener *opener = nullptr;
    std::unique_ptr<AuthenticationProvider> auth;
    std::unique_ptr<LogCapture> log;

    int count(const QByteArray &path) const {
        int n = 0;
        for (const auto &r : server->received())
            n += r.path() == path ? 1 : 0;
        return n;
    }

    // Answers the init with `init` and the polls, one by one, with `polls` (the last repeats).
    void serve(const Response &init, QList<Response> polls) {
        server->setHandler([init, polls](const TestHttpServer::Request &request) mutable {
            if (request.path() == "/api/v1/auth/desktop/init")
                return init;
            return polls.size() > 1 ? polls.takeFirst() : polls.first();
        });
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<TestHttpServer>();
        QVERIFY(server->listen());
        storage = std::make_unique<StorageService>(dir->path(), reporter);
        awaitTask(storage->init());
        secure = std::make_unique<MemorySecureStore>();
        clock = std::make_unique<FakeClock>();
        apiSleeper = std::make_unique<RecordingSleeper>();
        sleeper = std::make_unique<AdvancingSleeper>(*clock);
        session = std::make_unique<UserLocalStorageService>(*storage, *secure, *clock);
        ApiClient::Config config;
        config.baseUrl = server->url();
        config.session = session.get();
        config.clock = clock.get();
        config.sleeper = apiSleeper.get();
        config.timeout = 2s;
        api = std::make_unique<ApiClient>(config);
        auto deviceInfo = std::make_unique<FakeDeviceInfo>();
        deviceInfo->names = {"Ana's Laptop", "ana-laptop"};
        device = deviceInfo.get();
        auto urlOpener = std::make_unique<RecordingOpener>();
        opener = urlOpener.get();
        auth = std::make_unique<AuthenticationProvider>(std::make_unique<AuthApiImpl>(*api), *session,
                                                        std::move(deviceInfo), std::move(urlOpener), *clock,
                                                        *sleeper);
        log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        const QString all = log->all();
        QVERIFY2(!all.contains(deviceCode), "the device code reached the log");
        QVERIFY2(!all.contains("tok-access-approved"), "the token reached the log");
        log.reset();
        auth.reset();
        api.reset();
        session.reset();
        storage.reset();
        server.reset();
    }

    void signsInWithDefaults() {
        serve(ok(initData), {ok("{\"status\":\"pending\"}"), ok("{\"status\":\"pending\"}"), ok(approved)});
        QSignalSpy changed(auth.get(), &BaseNotifier::changed);
        const DateTime started = clock->now();
        QVERIFY(awaitTask(auth->initSignIn()));
        QCOMPARE(auth->expiresAt()->microsecondsSinceEpoch(), (started + 600s).microsecondsSinceEpoch());
        QCOMPARE(auth->pollIntervalSeconds(), 3);
        QCOMPARE(auth->userCode(), std::optional<QString>("WXYZ-1234"));
        QCOMPARE(opener->opened, QList<QUrl>{QUrl("https://v.example/device?code=WXYZ-1234")});
        const auto initRequest = server->received().at(0);
        QCOMPARE(nlohmann::json::parse(initRequest.body.toStdString())["deviceName"].get<std::string>(),
                 std::string("Ana's Laptop"));
        QVERIFY(!initRequest.headers.contains("authorization"));
        QVERIFY(!changed.isEmpty());

        QVERIFY(awaitTask(auth->pollUntilApproved()));
        QCOMPARE(sleeper->waits, (QList<std::chrono::milliseconds>{3s, 3s}));
        QCOMPARE(count("/api/v1/auth/desktop/poll"), 3);
        const auto pollRequest = server->received().at(1);
        QCOMPARE(nlohmann::json::parse(pollRequest.body.toStdString())["deviceCode"].get<std::string>(),
                 std::string(deviceCode.constData()));
        QCOMPARE(awaitTask(session->getAccessToken()), QString("tok-access-approved"));
        QCOMPARE(auth->user()->firstName, std::optional<QString>("Ana"));
        QVERIFY(!auth->isPolling());
        QVERIFY(!auth->signInError());
    }

    void pollIntervalZeroMeansOneSecond() {
        serve(ok("{\"deviceCode\":\"dev-code-secret\",\"verificationUri\":\"https://"
                 "v.example\",\"pollIntervalSeconds\":5}"),
              {ok("{\"status\":\"pending\",\"pollIntervalSeconds\":0}"), ok("{\"status\":\"pending\"}"),
               ok(approved)});
        QVERIFY(awaitTask(auth->initSignIn()));
        QCOMPARE(opener->opened, QList<QUrl>{QUrl("https://v.example")});
        QVERIFY(awaitTask(auth->pollUntilApproved()));
        QCOMPARE(sleeper->waits, (QList<std::chrono::milliseconds>{1s, 1s}));
    }

    void unknownStatusPolledUntilTheDeadline() {
        serve(ok("{\"deviceCode\":\"dev-code-secret\",\"expiresInSeconds\":10,\"pollIntervalSeconds\":3}"),
              {ok("{\"status\":\"waiting-for-the-moon\"}")});
        QVERIFY(awaitTask(auth->initSignIn()));
        QVERIFY(opener->opened.isEmpty()); // no address to open
        QVERIFY(!awaitTask(auth->pollUntilApproved()));
        // Polls at 0, 3, 6 and 9 seconds; at 12 the deadline has passed.
        QCOMPARE(count("/api/v1/auth/desktop/poll"), 4);
        QCOMPARE(auth->signInError(), std::optional<QString>("Sign-in timed out"));
        QVERIFY(!auth->isPolling());
    }

    void serverErrorWhilePollingIsLoggedAndPolledAgain() {
        serve(ok(initData), {failing(500), ok(approved)});
        QVERIFY(awaitTask(auth->initSignIn()));
        QVERIFY(awaitTask(auth->pollUntilApproved()));
        QCOMPARE(log->count("Auth: Poll error: Server unavailable"), 1);
        QCOMPARE(sleeper->waits.size(), 1);
    }

    void flowEndings_data() {
        QTest::addColumn<QByteArray>("poll");
        QTest::addColumn<QString>("error");
        QTest::newRow("approved without a token")
            << QByteArray("{\"status\":\"approved\",\"accessToken\":\"\"}")
            << "Approved response missing access token";
        QTest::newRow("expired") << QByteArray("{\"status\":\"expired\"}") << "Sign-in timed out";
        QTest::newRow("consumed") << QByteArray("{\"status\":\"consumed\"}")
                                  << "Sign-in session no longer valid";
    }

    void flowEndings() {
        QFETCH(QByteArray, poll);
        QFETCH(QString, error);
        serve(ok(initData), {ok(poll)});
        QVERIFY(awaitTask(auth->initSignIn()));
        QVERIFY(!awaitTask(auth->pollUntilApproved()));
        QCOMPARE(auth->signInError(), std::optional<QString>(error));
        QCOMPARE(count("/api/v1/auth/desktop/poll"), 1);
        QVERIFY(!awaitTask(session->isActivated()));
        QVERIFY(!auth->isPolling());
    }

    void startFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("error");
        QTest::newRow("server error") << 500 << QByteArray() << "Could not reach sign-in service";
        QTest::newRow("undecodable") << 200 << QByteArray("{\"deviceCode\":42}")
                                     << "Could not reach sign-in service";
        QTest::newRow("no data") << 200 << QByteArray("null") << "Failed to start sign-in";
        QTest::newRow("no device code")
            << 200 << QByteArray("{\"userCode\":\"A\"}") << "Failed to start sign-in";
    }

    void startFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, data);
        QFETCH(QString, error);
        serve(status == 200 ? ok(data) : failing(status), {ok(approved)});
        QVERIFY(!awaitTask(auth->initSignIn()));
        QCOMPARE(auth->signInError(), std::optional<QString>(error));
        QVERIFY(!auth->isStarting());
        if (status != 200 || data.contains("42"))
            QCOMPARE(log->count("Auth: initSignIn failed: "), 1);
        // Without a code there is nothing to poll with.
        QVERIFY(!awaitTask(auth->pollUntilApproved()));
        QCOMPARE(auth->signInError(), std::optional<QString>("Sign-in was not started"));
        QCOMPARE(count("/api/v1/auth/desktop/poll"), 0);
    }

    void refreshTokenKeptWhenTheServerSendsOne_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("stored");
        QTest::newRow("with one") << QByteArray("{\"status\":\"approved\",\"accessToken\":\"tok-a\","
                                                "\"refreshToken\":\"tok-r\"}")
                                  << "tok-r";
        QTest::newRow("without") << approved << "";
    }

    void refreshTokenKeptWhenTheServerSendsOne() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, stored);
        serve(ok(initData), {ok(answer)});
        QVERIFY(awaitTask(auth->initSignIn()));
        QVERIFY(awaitTask(auth->pollUntilApproved()));
        QCOMPARE(awaitTask(session->getRefreshToken()), stored);
    }

    void secondStartWhileStartingIsRefused() {
        serve(ok(initData), {ok(approved)});
        auto first = auth->initSignIn();
        QVERIFY(auth->isStarting());
        QVERIFY(!awaitTask(auth->initSignIn()));
        QVERIFY(awaitTask(std::move(first)));
        QCOMPARE(count("/api/v1/auth/desktop/init"), 1);
    }

    void cancelTakesEffectAtTheNextPass() {
        serve(ok(initData), {ok("{\"status\":\"pending\"}")});
        QVERIFY(awaitTask(auth->initSignIn()));
        sleeper->onSleep = [this](int) {
            auth->cancelPolling();
        };
        QVERIFY(!awaitTask(auth->pollUntilApproved()));
        QCOMPARE(count("/api/v1/auth/desktop/poll"), 1);
        QVERIFY(auth->isCancelled());
        QVERIFY(!auth->signInError());
    }

    void aCancelledLoopStaysDeadWhenSignInStartsAgain() {
        serve(ok(initData), {ok("{\"status\":\"pending\"}"), ok(approved)});
        QVERIFY(awaitTask(auth->initSignIn()));
        std::optional<QCoro::Task<bool>> second;
        sleeper->onSleep = [this, &second](int) {
            if (second)
                return;
            // Cancelled while it waits, and a new run begins before the wait is over.
            auth->cancelPolling();
            second.emplace(auth->pollUntilApproved());
        };
        QVERIFY(!awaitTask(auth->pollUntilApproved()));
        QVERIFY(awaitTask(std::move(*second)));
        QCOMPARE(count("/api/v1/auth/desktop/poll"), 2);
        QVERIFY(!auth->isPolling());
    }

    void deviceName_data() {
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("queryFails");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("sent");
        QTest::newRow("computer name") << "Ana's Laptop"
                                       << "ana-laptop" << false << "x"
                                       << "Ana's Laptop";
        QTest::newRow("host name when no computer name") << ""
                                                         << "ana-laptop" << false << "x"
                                                         << "ana-laptop";
        QTest::newRow("both empty") << ""
                                    << "" << false << "x"
                                    << "";
        QTest::newRow("query fails") << ""
                                     << "" << true << "local-box"
                                     << "local-box";
        QTest::newRow("nothing at all") << ""
                                        << "" << true << ""
                                        << "Unknown Device";
    }

    void deviceName() {
        QFETCH(QString, computer);
        QFETCH(QString, host);
        QFETCH(bool, queryFails);
        QFETCH(QString, local);
        QFETCH(QString, sent);
        device->names = {computer, host};
        device->queryFails = queryFails;
        device->local = local;
        serve(ok(initData), {ok(approved)});
        QVERIFY(awaitTask(auth->initSignIn()));
        QCOMPARE(QString::fromStdString(
                     nlohmann::json::parse(server->received().at(0).body.toStdString())["deviceName"]
                         .get<std::string>()),
                 sent);
        QCOMPARE(log->count("Auth: Failed to resolve device name: device query refused"), queryFails ? 1 : 0);
    }

    void onlyWebAddressesAreOpened_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://v.example/device" << true;
        QTest::newRow("http") << "http://127.0.0.1:8080/device" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("custom scheme") << "velmora-evil://run" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
    }

    void onlyWebAddressesAreOpened() {
        QFETCH(QString, address);
        QFETCH(bool, opens);
        serve(ok("{\"deviceCode\":\"dev-code-secret\",\"verificationUriComplete\":\"" + address.toUtf8() +
                 "\"}"),
              {ok(approved)});
        QVERIFY(awaitTask(auth->initSignIn())); // a page that did not open does not fail the sign-in
        QCOMPARE(opener->opened.size(), opens ? 1 : 0);
        QCOMPARE(awaitTask(auth->openVerificationUrlAgain()), opens);
        QCOMPARE(log->count("Auth: Failed to open verification URL: "), opens ? 0 : 2);
    }

    void appVersionLabel() {
        auth->loadAppVersion();
        // Version and build number run together, as in "Version 1.2.07".
        QCOMPARE(auth->appVersion(),
                 std::optional<QString>(QString("Version %1%2").arg(build::version, build::buildNumber)));
    }
};

QTEST_GUILESS_MAIN(TestAuthenticationProvider)
#include "tst_authentication_provider.moc"
