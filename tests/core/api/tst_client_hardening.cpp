// The client against a hostile or broken server, and what it keeps on disk: credentials never go
// to another origin, oversized and over-nested answers are refused, secrets are masked in logs,
// private files are the user's alone.

#include "core/api/api_utils/api_client.h"
#include "core/api/api_utils/app_exception.h"
#include "core/api/api_utils/log_masking.h"
#include "platform/error_reporter.h"
#include "platform/secure_store.h"
#include "services/storage_service.h"
#include "shared/json_depth.h"
#include "shared/private_files.h"
#include "shared/user_local_storage_service.h"

#include "endpoint_server_fixture.h"
#include "test_http_server.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using Response = TestHttpServer::Response;
using Request = TestHttpServer::Request;

namespace {
Response redirectTo(const QUrl &target) {
    Response r;
    r.status = 302;
    r.body = "{}";
    r.headers.append({"Location", target.toString().toUtf8()});
    return r;
}

QFile::Permissions modeOf(const QString &path) {
    return QFile::permissions(path) &
           (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
            QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}

constexpr QFile::Permissions looseFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther;
constexpr QFile::Permissions looseFile =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

// A file, and its folder, that others may read: as the default umask leaves them.
bool writeLoose(const QString &path, const QByteArray &content) {
    const QString folder = QFileInfo(path).path();
    QFile file(path);
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return QFile::setPermissions(folder, looseFolder) && QFile::setPermissions(path, looseFile);
}
} // namespace

class TestClientHardening : public QObject {
    Q_OBJECT

    std::unique_ptr<EndpointServerFixture> fx;

private slots:
    void init() {
        fx = std::make_unique<EndpointServerFixture>();
        QVERIFY(fx->start());
    }

    void cleanup() { fx.reset(); }

    void redirectsNeverCarryCredentials_data() {
        QTest::addColumn<bool>("onRefresh");
        QTest::newRow("API call") << false;
        QTest::newRow("refresh call") << true;
    }

    void redirectsNeverCarryCredentials() {
        QFETCH(bool, onRefresh);
        // The other origin: a listener on another port that records what reaches it.
        TestHttpServer elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.setHandler(
            [](const Request &) { return EndpointServerFixture::answer(200, "{\"success\":true}"); });
        awaitTask(fx->session.saveRefreshToken(QStringLiteral("tok-endpoint-refresh")));

        const QUrl target = elsewhere.url(QStringLiteral("/collect"));
        fx->server.setHandler([&](const Request &request) {
            if (request.path().endsWith("/auth/tokens/refresh"))
                return redirectTo(target);
            if (onRefresh)
                return EndpointServerFixture::answer(401, "{\"success\":false,\"message\":\"expired\"}");
            return redirectTo(target);
        });
        std::exception_ptr failure;
        try {
            awaitTask(fx->api->get(fx->server.url(QStringLiteral("/api/v1/users/me"))));
        } catch (...) {
            failure = std::current_exception();
        }
        QVERIFY(failure); // a 3xx is a failure, not an answer
        if (onRefresh) {
            bool refreshAsked = false;
            for (const Request &r : fx->server.received())
                refreshAsked = refreshAsked || r.path().endsWith("/auth/tokens/refresh");
            QVERIFY(refreshAsked);
        }
        // Nothing at all went to the other origin, so no token either.
        QVERIFY(staysAway([&] { return elsewhere.receivedCount() > 0; }));
        for (const Request &r : elsewhere.received())
            QVERIFY(r.header("authorization").isEmpty());
    }

    void answersThatCannotBeTaken_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("5 MiB of JSON")
            << QByteArray("{\"data\":\"" + QByteArray(5 * 1024 * 1024, 'x') + "\"}")
            << "longer than 1048576 bytes";
        QTest::newRow("an array 100 000 deep")
            << QByteArray(100000, '[') + QByteArray(100000, ']') << "deeper than 64 levels";
        QTest::newRow("an object 65 deep") << [] {
            QByteArray text;
            for (int i = 0; i < 65; ++i)
                text += "{\"a\":";
            text += "1";
            text += QByteArray(65, '}');
            return text;
        }() << "deeper than 64 levels";
    }

    void answersThatCannotBeTaken() {
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        fx->server.setHandler([body](const Request &) { return EndpointServerFixture::answer(200, body); });
        std::exception_ptr failure;
        try {
            awaitTask(fx->api->get(fx->server.url(QStringLiteral("/api/v1/users/me"))));
        } catch (...) {
            failure = std::current_exception();
        }
        QVERIFY(failure);
        // A clean failure that may pass: kept work is tried again later.
        QCOMPARE(classifyFailure(failure), FailureClass::Retryable);
        try {
            std::rethrow_exception(failure);
        } catch (const HttpFailure &e) {
            QVERIFY2(e.message.contains(reason), qPrintable(e.message));
        } catch (const AppException &e) {
            QVERIFY2(e.toString().contains(reason) || e.status() == 0, qPrintable(e.toString()));
        }
        // The client is fine afterwards.
        fx->server.setHandler(
            [](const Request &) { return EndpointServerFixture::answer(200, "{\"ok\":1}"); });
        QCOMPARE(awaitTask(fx->api->get(fx->server.url(QStringLiteral("/api/v1/users/me")))),
                 QStringLiteral("{\"ok\":1}"));
    }

    void nestingIsJudgedWithoutParsing_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("tooDeep");
        QTest::newRow("64 levels") << QByteArray(64, '[') + QByteArray(64, ']') << false;
        QTest::newRow("65 levels") << QByteArray(65, '[') << true;
        QTest::newRow("brackets inside a string") << "{\"a\":\"" + QByteArray(500, '[') + "\"}" << false;
        QTest::newRow("an escaped quote does not end the string")
            << "[\"\\\"" + QByteArray(500, '{') + "\"]" << false;
        QTest::newRow("not JSON at all") << QByteArray("<html>") << false;
    }

    void nestingIsJudgedWithoutParsing() {
        QFETCH(QByteArray, text);
        QFETCH(bool, tooDeep);
        QCOMPARE(jsonNestingExceeds(text), tooDeep);
        // The log masker never looks into such a text (it would recurse as deep).
        QCOMPARE(maskedBody(text).contains(QStringLiteral("not logged")), tooDeep);
    }

    void everySecretLookingKeyIsMasked_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("hidden");
        QTest::newRow("access token") << QByteArray(R"({"accessToken":"s1"})") << "s1";
        QTest::newRow("upper case") << QByteArray(R"({"ID_TOKEN":"s2"})") << "s2";
        QTest::newRow("client secret, nested") << QByteArray(R"({"a":[{"client_secret":"s3"}]})") << "s3";
        QTest::newRow("password") << QByteArray(R"({"Password":"s4"})") << "s4";
        QTest::newRow("device code") << QByteArray(R"({"deviceCode":"s5"})") << "s5";
        QTest::newRow("not JSON") << QByteArray("refresh_token=s6&apiSecret=s7") << "s6";
        QTest::newRow("not JSON, second field") << QByteArray("refresh_token=s6&apiSecret=s7") << "s7";
        QTest::newRow("code in an address")
            << QByteArray("{\"verificationUriComplete\":\"https://example.com/device?code=WDJB-MJHT\"}")
            << "WDJB-MJHT";
        QTest::newRow("token in an address, nested")
            << QByteArray("{\"links\":[{\"next\":\"https://example.com/a?page=2&access_token=s8#top\"}]}")
            << "s8";
    }

    void everySecretLookingKeyIsMasked() {
        QFETCH(QByteArray, body);
        QFETCH(QString, hidden);
        const QString masked = maskedBody(body);
        QVERIFY2(!masked.contains(hidden), qPrintable(masked));
        QVERIFY(masked.contains(QLatin1String(logMask)));
        QVERIFY(maskedBody(QByteArray(R"({"name":"Ada"})")).contains(QStringLiteral("Ada")));
        // The rest of an address stays readable.
        const QString address =
            maskedBody(QByteArray("{\"uri\":\"https://example.com/device?page=2&code=X1&lang=en\"}"));
        QVERIFY2(address.contains(QStringLiteral("https://example.com/device?page=2&code=***&lang=en")),
                 qPrintable(address));
    }

    void tokensOfOneOriginAreNotSentToAnother() {
        QTemporaryDir dir;
        ErrorReporter reporter;
        StorageService storage(dir.path(), reporter);
        awaitTask(storage.init());
        MemorySecureStore secure;
        FakeClock clock;
        const QUrl first(QStringLiteral("https://api.example.com"));
        UserLocalStorageService signedIn(storage, secure, clock, UserLocalStorageService::originOf(first));
        awaitTask(signedIn.saveAuthSession(QStringLiteral("tok-first-access")));
        awaitTask(signedIn.saveRefreshToken(QStringLiteral("tok-first-refresh")));
        QCOMPARE(awaitTask(signedIn.getAccessToken()), QStringLiteral("tok-first-access"));

        // The API address changes to the loopback server: it starts signed out.
        UserLocalStorageService moved(storage, secure, clock,
                                      UserLocalStorageService::originOf(fx->server.url()));
        ApiClient::Config config;
        config.baseUrl = fx->server.url();
        config.session = &moved;
        config.clock = &clock;
        config.sleeper = &fx->sleeper;
        config.timeout = std::chrono::milliseconds(2000);
        ApiClient client(config);
        fx->server.setHandler([](const Request &) { return EndpointServerFixture::answer(200, "{}"); });
        try {
            awaitTask(client.get(fx->server.url(QStringLiteral("/api/v1/users/me"))));
        } catch (...) {
        }
        for (const Request &r : fx->server.received())
            QVERIFY2(!r.header("authorization").contains("tok-first"), r.header("authorization").constData());
        QVERIFY(!awaitTask(moved.isActivated()));
        // And the other origin's tokens are gone from the keyring, not just hidden.
        QVERIFY(!awaitTask(secure.read(QLatin1String(UserLocalStorageService::accessTokenKey))));
        QVERIFY(!awaitTask(secure.read(QLatin1String(UserLocalStorageService::refreshTokenKey))));
    }

    void originsAreWrittenInFull_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("origin");
        QTest::newRow("https default port")
            << QUrl("https://API.example.com/base") << "https://api.example.com:443";
        QTest::newRow("http with port") << QUrl("http://127.0.0.1:8080") << "http://127.0.0.1:8080";
        QTest::newRow("http default port") << QUrl("http://localhost") << "http://localhost:80";
    }

    void originsAreWrittenInFull() {
        QFETCH(QUrl, url);
        QFETCH(QString, origin);
        QCOMPARE(UserLocalStorageService::originOf(url), origin);
    }

    void privateFilesAreTheUsersAlone() {
        QTemporaryDir root;
        const QString data = root.filePath(QStringLiteral("data"));
        const QString prefs = data + QStringLiteral("/velmora_prefs.json");
        QVERIFY(writeLoose(prefs, "{\"monitoring_info_seen\":true}"));

        ErrorReporter reporter;
        {
            StorageService storage(data, reporter);
            awaitTask(storage.init());
            QVERIFY(storage.isOpen());
            QCOMPARE(modeOf(data), ownerOnlyFolder);
            QCOMPARE(modeOf(prefs), ownerOnlyFile);
            awaitTask(storage.setString(QStringLiteral("k"), QStringLiteral("v")));
            QVERIFY(storage.flush(std::chrono::seconds(10)));
        }
        QCOMPARE(modeOf(prefs), ownerOnlyFile); // the replaced file too

        // A new folder and file are private from the start.
        const QString fresh = root.filePath(QStringLiteral("fresh/data"));
        {
            StorageService storage(fresh, reporter);
            awaitTask(storage.init());
            awaitTask(storage.setString(QStringLiteral("k"), QStringLiteral("v")));
            QVERIFY(storage.flush(std::chrono::seconds(10)));
        }
        QCOMPARE(modeOf(fresh), ownerOnlyFolder);
        QCOMPARE(modeOf(fresh + QStringLiteral("/velmora_prefs.json")), ownerOnlyFile);

        // Crash reports an older build left with the default mode are tightened at start.
        const QString outbox = root.filePath(QStringLiteral("outbox"));
        const QString report = outbox + QStringLiteral("/old.envelope");
        QVERIFY(writeLoose(report, "{}"));
        reporter.setOutboxDirectory(outbox);
        awaitTask(reporter.flushOutbox());
        QCOMPARE(modeOf(outbox), ownerOnlyFolder);
        QCOMPARE(modeOf(report), ownerOnlyFile);
    }
};

QTEST_GUILESS_MAIN(TestClientHardening)
#include "tst_client_hardening.moc"
