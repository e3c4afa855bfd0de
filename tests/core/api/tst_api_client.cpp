#include "core/api/api_utils/api_client.h"
#include "core/api/api_utils/app_exception.h"
#include "platform/error_reporter.h"
#include "platform/secure_store.h"
#include "services/storage_service.h"
#include "shared/user_local_storage_service.h"

#include "fake_clock.h"
#include "gate.h"
#include "log_capture.h"
#include "recording_sleeper.h"
#include "test_http_server.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <nlohmann/json.hpp>

using namespace velmora;

namespace {
// Answers every request with a JSON body of `bodyBytes` bytes, sent `chunk` bytes every 50 ms: a
// slow link, or a peer that trickles.
class PacedServer {
public:
    PacedServer(int bodyBytes, int chunk) : m_chunk(chunk) {
        const QByteArray head = R"({"success":true,"data":")";
        const QByteArray tail = R"("})";
        m_body = head + QByteArray(bodyBytes - head.size() - tail.size(), 'a') + tail;
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/paced").arg(m_server.serverPort())); }

private:
    void serve(QTcpSocket *socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n");
        auto *pace = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(pace, &QTimer::timeout, socket, [this, socket, sent] {
            socket->write(m_body.mid(*sent, m_chunk));
            *sent += m_chunk;
            if (*sent >= m_body.size())
                socket->disconnectFromHost();
        });
        pace->start(50);
    }

    QTcpServer m_server;
    QByteArray m_body;
    int m_chunk;
};

QCoro::Task<QString> fetchOutcome(HttpClient &client, ApiRequest request) {
    try {
        const HttpResponse response = co_await client.fetch(std::move(request));
        co_return QStringLiteral("answered %1 bytes").arg(response.body.size());
    } catch (const HttpFailure &failure) {
        co_return failure.message;
    }
}
} // namespace
using json = nlohmann::ordered_json;
using Response = TestHttpServer::Response;

namespace {
// The test's keyring: reads of the entries it holds wait until the test lets them go, as a
// Secret Service busy with something else would make them wait.
class GatedSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(const QString &key) override {
        if (held.contains(key))
            co_await gate.pass();
        co_return co_await inner.read(key);
    }
    QCoro::Task<> write(const QString &key, const QString &value) override { return inner.write(key, value); }
    QCoro::Task<> remove(const QString &key) override { return inner.remove(key); }
    QCoro::Task<bool> contains(const QString &key) override { return inner.contains(key); }

    // Reads of `key` wait from now on, until release().
    void hold(const QString &key) {
        held.append(key);
        gate.close();
    }
    void release() { gate.open(); }
    int waitingReads() const { return gate.waiting(); }

private:
    MemorySecureStore inner;
    QStringList held;
    Gate gate;
};

Response json200(const QByteArray &body) {
    Response r;
    r.body = body;
    return r;
}

Response status(int code, const QByteArray &body) {
    Response r;
    r.status = code;
    r.body = body;
    return r;
}

const QString refreshPath = "/api/v1/auth/tokens/refresh";

// The texts that must never reach a log line.
const QStringList secrets{"tok-access-1", "tok-access-2", "tok-refresh-1", "tok-refresh-2",
                          "dev-code-secret"};

} // namespace

class TestApiClient : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestHttpServer> server;
    ErrorReporter reporter; // log only
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<GatedSecureStore> secure;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<RecordingSleeper> sleeper;
    std::unique_ptr<UserLocalStorageService> session;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<LogCapture> log;

    QUrl url(const QString &path) const { return server->url(path); }

    void signIn(const QString &access = "tok-access-1", const QString &refresh = "tok-refresh-1") {
        awaitTask(session->saveAuthSession(access));
        if (!refresh.isEmpty())
            awaitTask(session->saveRefreshToken(refresh));
    }

    // Answers 401 to the first token and 200 with the path to the renewed one. A held refresh
    // answer waits until the test releases it (or for ever).
    void serveWithRenewal(bool holdRefresh, const QByteArray &refreshBody) {
        server->setHandler([=](const TestHttpServer::Request &request) {
            if (request.path() == refreshPath.toUtf8()) {
                Response r = json200(refreshBody);
                r.held = holdRefresh;
                return r;
            }
            if (request.header("authorization") == "Bearer tok-access-2")
                return json200(R"({"success":true,"data":{"path":")" + request.path() + R"("}})");
            return status(401, R"({"success":false,"message":"Session expired"})");
        });
    }

    QStringList pathsReceived() const {
        QStringList out;
        for (const auto &r : server->received())
            out << QString::fromUtf8(r.path());
        return out;
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<TestHttpServer>();
        QVERIFY(server->listen());
        storage = std::make_unique<StorageService>(dir->path(), reporter);
        awaitTask(storage->init());
        secure = std::make_unique<GatedSecureStore>();
        clock = std::make_unique<FakeClock>();
        sleeper = std::make_unique<RecordingSleeper>();
        session = std::make_unique<UserLocalStorageService>(*storage, *secure, *clock);
        ApiClient::Config config;
        config.baseUrl = server->url();
        config.session = session.get();
        config.clock = clock.get();
        config.sleeper = sleeper.get();
        config.timeout = std::chrono::milliseconds(400);
        api = std::make_unique<ApiClient>(config);
        log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        const QString all = log->all();
        for (const QString &secret : secrets)
            QVERIFY2(!all.contains(secret), qPrintable("a log line holds " + secret));
        QVERIFY(!api->isRefreshing());
        log.reset();
        api.reset();
        session.reset();
        storage.reset();
        server.reset();
    }

    void statusTable_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("400, list message")
            << 400 << QByteArray(R"({"message":["first","second"]})") << "BadRequestException"
            << "first";
        QTest::newRow("400, empty list") << 400 << QByteArray(R"({"message":[]})") << "BadRequestException"
                                         << "An error occurred";
        QTest::newRow("400, object message")
            << 400 << QByteArray(R"({"message":{"field":"name"}})") << "BadRequestException"
            << R"({"field":"name"})";
        QTest::newRow("401 without a refresh token")
            << 401 << QByteArray(R"({"message":"Token invalid"})") << "UnauthorisedException"
            << "Token invalid";
        QTest::newRow("403") << 403 << QByteArray(R"({"message":"Forbidden"})")
                             << "InternalServerErrorException"
                             << "Forbidden";
        QTest::newRow("404, not JSON") << 404 << QByteArray("Not Found") << "FileNotFoundException"
                                       << "An  Error Occurred";
        QTest::newRow("409") << 409 << QByteArray(R"({"success":false,"message":"Already running"})")
                             << "FetchDataException"
                             << "Opss: Already running!";
        QTest::newRow("422") << 422 << QByteArray(R"({"message":"Exists"})") << "AlreadyRegisteredException"
                             << "Exists";
        QTest::newRow("500") << 500 << QByteArray(R"({"message":"Database down"})")
                             << "InternalServerErrorException"
                             << "Database down";
        QTest::newRow("500, no message")
            << 500 << QByteArray(R"({"success":false})") << "InternalServerErrorException"
            << "An error occurred";
        QTest::newRow("500, success of the wrong kind")
            << 500 << QByteArray(R"({"success":"no","message":"x"})") << "InternalServerErrorException"
            << "An  Error Occurred";
        QTest::newRow("502 HTML page")
            << 502 << QByteArray("<html><body>Bad Gateway</body></html>") << "FetchDataException"
            << "Opss: An  Error Occurred!";
    }

    void statusTable() {
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        signIn("tok-access-1", QString());
        server->setHandler([=](const TestHttpServer::Request &) { return status(code, body); });
        for (const bool viaGet : {true, false}) {
            try {
                if (viaGet)
                    awaitTask(api->get(url("/api/v1/users/me"), jsonHeaders()));
                else
                    awaitTask(api->post(url("/api/v1/me/tracking/stop"), {.headers = jsonHeaders()}));
                QFAIL("expected an exception");
            } catch (const AppException &e) {
                const QString actual =
                    kind == "BadRequestException"
                        ? (dynamic_cast<const BadRequestException *>(&e) ? kind : "")
                    : kind == "UnauthorisedException"
                        ? (dynamic_cast<const UnauthorisedException *>(&e) ? kind : "")
                    : kind == "InternalServerErrorException"
                        ? (dynamic_cast<const InternalServerErrorException *>(&e) ? kind : "")
                    : kind == "FileNotFoundException"
                        ? (dynamic_cast<const FileNotFoundException *>(&e) ? kind : "")
                    : kind == "AlreadyRegisteredException"
                        ? (dynamic_cast<const AlreadyRegisteredException *>(&e) ? kind : "")
                        : (dynamic_cast<const FetchDataException *>(&e) ? kind : "");
                QCOMPARE(actual, kind);
                QCOMPARE(e.toString(), text);
            }
        }
        QVERIFY(!pathsReceived().contains(refreshPath));
        QVERIFY(sleeper->waits.isEmpty()); // an answer with a status is never retried
    }

    void successBodies() {
        server->enqueue(json200(R"({ "success": true,  "data": {"b": 1, "a": [1, 2.0]} })"));
        server->enqueue(json200(R"({ "success": true })"));
        QCOMPARE(awaitTask(api->get(url("/api/v1/me/projects"), jsonHeaders())),
                 QString(R"({"success":true,"data":{"b":1,"a":[1,2.0]}})"));
        QCOMPARE(awaitTask(api->post(url("/api/v1/me/tracking/pause"))), QString(R"({ "success": true })"));
        Response created = json200("plain text");
        created.status = 201;
        server->enqueue(created);
        QCOMPARE(awaitTask(api->get(url("/x"))), QString("plain text"));
    }

    void tokenHeaders() {
        server->setHandler([](const TestHttpServer::Request &) { return json200("{}"); });
        // No stored token: the header is there, with nothing after "Bearer ".
        awaitTask(api->get(url("/a"), jsonHeaders()));
        QCOMPARE(server->received().at(0).header("authorization"), QByteArray("Bearer "));

        signIn();
        awaitTask(api->get(url("/b"), jsonHeaders()));
        QCOMPARE(server->received().at(1).header("authorization"), QByteArray("Bearer tok-access-1"));

        // Without the token even a caller's own Authorization header stays home.
        HttpHeaders headers = jsonHeaders();
        headers.set("Authorization", "Bearer tok-access-2");
        awaitTask(api->post(
            url("/api/v1/auth/desktop/poll"),
            {.body = json{{"deviceCode", "dev-code-secret"}}, .headers = headers, .requiresToken = false}));
        const auto sent = server->received().at(2);
        QVERIFY(!sent.headers.contains("authorization"));
        QVERIFY(!sent.headers.contains("requirestoken"));
        QCOMPARE(sent.header("content-type"), QByteArray("application/json"));
        QCOMPARE(json::parse(sent.body.toStdString())["deviceCode"].get<std::string>(),
                 std::string("dev-code-secret"));
        for (const auto &r : server->received())
            QVERIFY(!r.headers.contains("requirestoken"));
        QVERIFY(log->contains(
            "API: HEADERS INTERCEPTOR: {Accept: application/json, Content-Type: application/json, "
            "Authorization: ***}"));
        QVERIFY(log->contains(R"(API: DATA INTERCEPTOR: {"deviceCode":"***"})"));
    }

    void secretsInAnswersAreMasked() {
        server->enqueue(
            json200(R"({"success":true,"data":{"accessToken":"tok-access-2","refreshToken":"tok-refresh-2",
                                    "user":{"email":"a@b.c"}}})"));
        const QString body = awaitTask(api->post(url("/api/v1/auth/desktop/poll"), {.requiresToken = false}));
        QVERIFY(body.contains("tok-access-2")); // the caller gets it; the log does not
        QVERIFY(log->contains(R"("accessToken":"***","refreshToken":"***")"));
        QVERIFY(log->contains("a@b.c"));
    }

    void threeRequestsGet401AtOnce() {
        signIn();
        // The renewal answers once all three 401s are in: the two later ones find it running.
        serveWithRenewal(true, R"({"data":{"accessToken":"tok-access-2","refreshToken":"tok-refresh-2"}})");
        auto a = api->get(url("/a"), jsonHeaders());
        auto b = api->get(url("/b"), jsonHeaders());
        auto c = api->get(url("/c"), jsonHeaders());
        QTRY_COMPARE(server->heldCount(), 1);
        QTRY_COMPARE(log->count("API: Queueing request to: "), 2);
        server->releaseHeld();
        const QString ra = awaitTask(std::move(a));
        const QString rb = awaitTask(std::move(b));
        const QString rc = awaitTask(std::move(c));
        QVERIFY(ra.contains("\"/a\""));
        QVERIFY(rb.contains("\"/b\""));
        QVERIFY(rc.contains("\"/c\""));

        const QStringList paths = pathsReceived();
        QCOMPARE(paths.count(refreshPath), 1);
        QCOMPARE(server->received().at(paths.indexOf(refreshPath)).header("authorization"),
                 QByteArray("Bearer tok-refresh-1"));
        // Which 401 came first decides the order: the first is retried at once, the others
        // follow in the order they were queued.
        QStringList queued;
        for (const QString &line : log->texts())
            if (line.startsWith("API: Queueing request to: "))
                queued << QUrl(line.mid(QString("API: Queueing request to: ").size())).path();
        QCOMPARE(queued.size(), 2);
        const QStringList replays = paths.mid(paths.indexOf(refreshPath) + 1);
        QCOMPARE(replays.size(), 3);
        QVERIFY(!queued.contains(replays.at(0)));
        QCOMPARE(replays.mid(1), queued);
        for (int i = paths.indexOf(refreshPath) + 1; i < paths.size(); ++i)
            QCOMPARE(server->received().at(i).header("authorization"), QByteArray("Bearer tok-access-2"));
        QCOMPARE(log->count("401 DETECTED ::: CALLING TOKEN REFRESH"), 3);
        QCOMPARE(log->count("Token refreshed successfully"), 1);
        QCOMPARE(awaitTask(session->getAccessToken()), QString("tok-access-2"));
        QCOMPARE(awaitTask(session->getRefreshToken()), QString("tok-refresh-2"));
    }

    // Two requests find the token expired at once (a resume and the capture pass behind it): one
    // refresh serves both, since the server takes a second use of a refresh token for theft.
    void expiredTokenIsRenewedOnceForEveryone() {
        signIn();
        awaitTask(storage->setString("token_expiry", clock->now().toIso8601String()));
        clock->advance(std::chrono::seconds(1));
        serveWithRenewal(true, R"({"data":{"accessToken":"tok-access-2","refreshToken":"tok-refresh-2"}})");
        auto a = api->get(url("/a"), jsonHeaders());
        auto b = api->get(url("/b"), jsonHeaders());
        QTRY_COMPARE(server->heldCount(), 1);
        QVERIFY(staysAway([this] { return pathsReceived().count(refreshPath) > 1; }));
        server->releaseHeld();
        QVERIFY(awaitTask(std::move(a)).contains("\"/a\""));
        QVERIFY(awaitTask(std::move(b)).contains("\"/b\""));
        QCOMPARE(pathsReceived().count(refreshPath), 1);
        QCOMPARE(log->count("Token refreshed successfully"), 1);
        QCOMPARE(awaitTask(session->getRefreshToken()), QString("tok-refresh-2"));
    }

    // The whole exchange may outlast its deadline while bytes keep moving at a working link's
    // pace (a large screenshot over a slow link); a peer that trickles them is still cut off.
    void theDeadlineGrowsWithProgress_data() {
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<int>("chunk"); // bytes every 50 ms
        QTest::addColumn<bool>("finishes");
        QTest::newRow("a slow link that keeps moving, 40 KiB/s") << 24 * 1024 << 2048 << true;
        QTest::newRow("a trickle, 80 bytes/s") << 4096 << 4 << false;
    }

    void theDeadlineGrowsWithProgress() {
        QFETCH(int, bodyBytes);
        QFETCH(int, chunk);
        QFETCH(bool, finishes);
        PacedServer paced(bodyBytes, chunk);
        QVERIFY(paced.listen());
        HttpClient client;
        ApiRequest request;
        request.url = paced.url();
        request.deadline = std::chrono::milliseconds(300);
        QElapsedTimer took;
        took.start();
        const QString outcome = awaitTask(fetchOutcome(client, request));
        if (finishes) {
            QCOMPARE(outcome, QStringLiteral("answered %1 bytes").arg(bodyBytes));
            // Twelve chunks 50 ms apart: well past the deadline the request started with.
            QVERIFY(took.elapsed() >= 500);
        } else {
            QCOMPARE(outcome, QStringLiteral("not finished within 300 ms"));
        }
    }

    void noRefreshTokenFailsEveryone() {
        signIn("tok-access-1", QString());
        server->setHandler([](const TestHttpServer::Request &) {
            return status(401, R"({"success":false,"message":"Session expired"})");
        });
        // The keyring answers the refresh token's read only when the test says, so the later
        // 401s find the refresh cycle of the first one running.
        secure->hold(UserLocalStorageService::refreshTokenKey);
        auto a = api->get(url("/a"), jsonHeaders());
        QTRY_COMPARE(secure->waitingReads(), 1);
        auto b = api->get(url("/b"), jsonHeaders());
        auto c = api->get(url("/c"), jsonHeaders());
        QTRY_COMPARE(log->count("API: Queueing request to: "), 2);
        secure->release();
        QStringList texts;
        QStringList kinds;
        for (auto *task : {&a, &b, &c}) {
            try {
                awaitTask(std::move(*task));
                QFAIL("expected an exception");
            } catch (const UnauthorisedException &e) {
                kinds << "Unauthorised";
                texts << e.toString();
            } catch (const InternalServerErrorException &e) {
                kinds << "InternalServerError";
                texts << e.toString();
            }
        }
        QCOMPARE(kinds, (QStringList{"Unauthorised", "InternalServerError", "InternalServerError"}));
        QCOMPARE(texts, (QStringList{"Session expired", "An  Error Occurred", "An  Error Occurred"}));
        QVERIFY(!pathsReceived().contains(refreshPath));
        QCOMPARE(log->count("Authentication failed: No refresh token available"), 2);
        QCOMPARE(log->count("API: Failing all 2 queued requests"), 1);
    }

    void refreshAnswerWithoutRefreshToken() {
        signIn();
        const auto expiryBefore = storage->getString("token_expiry");
        serveWithRenewal(false, R"({"success":true,"data":{"accessToken":"tok-access-2"}})");
        QVERIFY_THROWS_EXCEPTION(UnauthorisedException, awaitTask(api->get(url("/a"), jsonHeaders())));
        QCOMPARE(log->count("API: Failed to refresh token: "), 1);
        try {
            awaitTask(api->tokenManager().refreshToken());
            QFAIL("expected a failure");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString(e.what()), QString("Token refresh failed"));
        }
        QCOMPARE(awaitTask(session->getAccessToken()), QString("tok-access-1"));
        QCOMPARE(awaitTask(session->getRefreshToken()), QString("tok-refresh-1"));
        QCOMPARE(storage->getString("token_expiry"), expiryBefore);
    }

    void refreshThatNeverAnswersEndsTheCycle() {
        signIn();
        serveWithRenewal(true, R"({"data":{"accessToken":"tok-access-2","refreshToken":"tok-refresh-2"}})");
        QVERIFY_THROWS_EXCEPTION(UnauthorisedException, awaitTask(api->get(url("/a"), jsonHeaders())));
        QCOMPARE(log->count("API: Failed to refresh token: receive timeout"), 1);
        QCOMPARE(awaitTask(session->getAccessToken()), QString("tok-access-1"));
    }

    void expiryBoundary() {
        signIn();
        // Expiring exactly now: still good.
        awaitTask(storage->setString("token_expiry", clock->now().toIso8601String()));
        serveWithRenewal(false, R"({"data":{"accessToken":"tok-access-2","refreshToken":"tok-refresh-2"}})");
        server->setHandler([](const TestHttpServer::Request &request) {
            if (request.path() == refreshPath.toUtf8())
                return json200(R"({"data":{"accessToken":"tok-access-2","refreshToken":"tok-refresh-2"}})");
            return json200("{}");
        });
        awaitTask(api->get(url("/now"), jsonHeaders()));
        QCOMPARE(pathsReceived(), QStringList{"/now"});
        QCOMPARE(server->received().at(0).header("authorization"), QByteArray("Bearer tok-access-1"));

        clock->advance(std::chrono::milliseconds(1));
        awaitTask(api->get(url("/later"), jsonHeaders()));
        QCOMPARE(pathsReceived(), (QStringList{"/now", refreshPath, "/later"}));
        QCOMPARE(server->received().at(2).header("authorization"), QByteArray("Bearer tok-access-2"));
        QCOMPARE(log->count("API: Token expired, attempting refresh"), 1);
    }

    void retryPolicy_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("waits");
        QTest::newRow("never answers: retried once") << "silent" << 2 << 1;
        QTest::newRow("reset mid-body: retried once") << "reset" << 2 << 1;
        QTest::newRow("500: never retried") << "500" << 1 << 0;
    }

    void retryPolicy() {
        QFETCH(QString, behaviour);
        QFETCH(int, requests);
        QFETCH(int, waits);
        server->setHandler([behaviour](const TestHttpServer::Request &) {
            if (behaviour == "silent") {
                Response r = status(200, "{}");
                r.held = true; // never released: the client's time-out ends the wait
                return r;
            }
            if (behaviour == "reset") {
                Response r = json200(QByteArray(1000, 'x'));
                r.cutBodyAfter = 10;
                return r;
            }
            return status(500, R"({"message":"boom"})");
        });
        try {
            awaitTask(api->get(url("/slow"), jsonHeaders()));
            QFAIL("expected an exception");
        } catch (const InternalServerErrorException &e) {
            QCOMPARE(e.toString(), behaviour == "500" ? QString("boom") : QString("An  Error Occurred"));
        }
        QCOMPARE(server->receivedCount(), requests);
        QCOMPARE(sleeper->waits.size(), waits);
        if (waits > 0) {
            QCOMPARE(sleeper->waits.at(0), std::chrono::milliseconds(600));
            QCOMPARE(log->count("API: Retrying request (attempt 1): "), 1);
            QCOMPARE(log->count("API: Retry attempt 1 failed: "), 1);
            // The caller sees the first failure, not the retry's.
            QCOMPARE(log->count("HTTP client failure"), 1);
        }
        if (behaviour == "silent")
            QVERIFY(log->contains("HTTP client failure (receive timeout)"));
    }

    void retryCounterStopsAtTwo() {
        ApiRequest request;
        request.url = url("/x");
        HttpFailure failure(HttpFailure::Kind::ReceiveTimeout, "slow", request);
        QVERIFY(ErrorHandler::_shouldRetry(failure));
        failure.request.extras.insert("retryCount", 2);
        QVERIFY(!ErrorHandler::_shouldRetry(failure));
        HttpFailure answered(HttpFailure::Kind::BadResponse, "500", request, HttpResponse{500, {}, {}, {}});
        QVERIFY(!ErrorHandler::_shouldRetry(answered));
    }

    void hugeBodyAndRefusedConnection() {
        server->enqueue(status(500, QByteArray(30 * 1024 * 1024, 'z')));
        QVERIFY_THROWS_EXCEPTION(InternalServerErrorException, awaitTask(api->get(url("/huge"))));
        for (const QString &line : log->texts())
            QVERIFY(line.size() < 10000); // bodies are cut in the log

        // Nothing listens: a socket error, retried once, then the substitute 500.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        sleeper->waits.clear();
        try {
            awaitTask(api->get(QUrl(QString("http://127.0.0.1:%1/none").arg(port))));
            QFAIL("expected an exception");
        } catch (const InternalServerErrorException &e) {
            QCOMPARE(e.toString(), QString("An  Error Occurred"));
        }
        QCOMPARE(sleeper->waits.size(), 1);
    }

    void multipartPartsInOrder() {
        QTemporaryDir files;
        QFile image(files.filePath("shot_1.png"));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write("\x89PNG fake bytes");
        image.close();
        FormData form;
        form.addField("timeLogId", "7");
        form.addFile("file", image.fileName(), "shot_1.png", "image/png");
        form.addField("capturedAt", "2024-05-01 09:30:00.000");
        server->enqueue(json200(R"({"success":true})"));
        awaitTask(api->post(url("/api/v1/me/tracking/screenshots"), {.formData = form}));
        const auto sent = server->received().at(0);
        QVERIFY(sent.header("content-type").startsWith("multipart/form-data; boundary="));
        const QByteArray body = sent.body;
        const qsizetype id = body.indexOf("name=\"timeLogId\"");
        const qsizetype file = body.indexOf("name=\"file\"; filename=\"shot_1.png\"");
        const qsizetype at = body.indexOf("name=\"capturedAt\"");
        QVERIFY(id >= 0 && file > id && at > file);
        QVERIFY(body.contains("\x89PNG fake bytes"));
        QVERIFY(body.contains("Content-Type: image/png"));
    }
};

QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
