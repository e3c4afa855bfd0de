#include "platform/error_reporter.h"
#include "platform/secure_store.h"
#include "services/storage_service.h"
#include "shared/user_local_storage_service.h"
#include "wait.h"

#include "fake_clock.h"
#include "log_capture.h"
#include "unreliable_secure_store.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace velmora;

namespace {
QString base64Url(const QByteArray &bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString jwtWithPayload(const QByteArray &payload) {
    return base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64Url(payload) + ".c2lnbmF0dXJl";
}

bool expectNoSecretService() {
    return qEnvironmentVariableIsSet("VELMORA_EXPECT_NO_SECRET_SERVICE");
}
} // namespace

class TestUserLocalStorage : public QObject {
    Q_OBJECT
    // Recoveries are reported to the log only: it has no DSN.
    ErrorReporter reporter;

private slots:
    void initTestCase() { qputenv("TZ", "America/New_York"); }

    void jwtExpiry_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint64>("expSeconds"); // -1: no expiry
        QTest::addColumn<bool>("logsFailure");
        QTest::newRow("integer exp") << jwtWithPayload(R"({"sub":"7","exp":1893456000})")
                                     << qint64(1893456000) << false;
        QTest::newRow("two parts") << "abc.def" << qint64(-1) << false;
        QTest::newRow("four parts") << jwtWithPayload(R"({"exp":1})") + ".x" << qint64(-1) << false;
        QTest::newRow("fractional exp") << jwtWithPayload(R"({"exp":1893456000.5})") << qint64(-1) << false;
        QTest::newRow("text exp") << jwtWithPayload(R"({"exp":"1893456000"})") << qint64(-1) << false;
        QTest::newRow("no exp") << jwtWithPayload(R"({"sub":"7"})") << qint64(-1) << false;
        QTest::newRow("payload not JSON") << jwtWithPayload("secret-ish payload") << qint64(-1) << true;
        QTest::newRow("payload not base64") << "a.%%%%.c" << qint64(-1) << true;
        QTest::newRow("payload padding needed")
            << jwtWithPayload(R"({"exp":1893456000 })") << qint64(1893456000) << false;
    }

    void jwtExpiry() {
        QFETCH(QString, token);
        QFETCH(qint64, expSeconds);
        QFETCH(bool, logsFailure);
        LogCapture log;
        const auto expiry = UserLocalStorageService::_jwtExpiry(token);
        QCOMPARE(expiry.has_value(), expSeconds >= 0);
        if (expiry) {
            QCOMPARE(expiry->microsecondsSinceEpoch(), expSeconds * 1000000);
            QVERIFY(!expiry->isUtc());
        }
        QCOMPARE(log.count("UserLocalStorage: JWT expiry parse failed: "), logsFailure ? 1 : 0);
        QVERIFY(!log.all().contains("secret-ish"));
    }

    void savesTheSession_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("storedExpiry");
        FakeClock clock;
        QTest::newRow("not a JWT: one hour from now")
            << "opaque-token-value" << (clock.now() + std::chrono::seconds(3600)).toIso8601String();
        // 2030-01-01T00:00:00Z is 2029-12-31T19:00:00 in New York.
        QTest::newRow("JWT: its exp as local time")
            << jwtWithPayload(R"({"exp":1893456000})") << "2029-12-31T19:00:00.000";
    }

    void savesTheSession() {
        QFETCH(QString, token);
        QFETCH(QString, storedExpiry);
        QTemporaryDir dir;
        StorageService storage(dir.path(), reporter);
        awaitTask(storage.init());
        MemorySecureStore secure;
        FakeClock clock;
        UserLocalStorageService session(storage, secure, clock);

        LogCapture log;
        awaitTask(session.saveAuthSession(token));
        QCOMPARE(storage.getString("token_expiry"), std::optional<QString>(storedExpiry));
        QCOMPARE(log.count("UserLocalStorage: Auth session saved (expiry=" + storedExpiry + ")"), 1);
        QCOMPARE(awaitTask(session.getAccessToken()), token);
        QCOMPARE(session.getTokenExpiry()->toIso8601String(), storedExpiry);
        QVERIFY(!log.all().contains(token));

        awaitTask(session.saveRefreshToken("refresh-1"));
        QCOMPARE(awaitTask(session.getRefreshToken()), QString("refresh-1"));
        awaitTask(session.clearAuthSession());
        QCOMPARE(awaitTask(session.getAccessToken()), QString());
        QCOMPARE(awaitTask(session.getRefreshToken()), QString());
        QVERIFY(!session.getTokenExpiry().has_value());
        QVERIFY(!awaitTask(session.isActivated()));
    }

    // The account comes from the sign-in answer or, failing that, from the token's subject; a
    // sign-out forgets it, and a token of another user replaces it.
    void knowsTheAccountSignedIn() {
        QTemporaryDir dir;
        StorageService storage(dir.path(), reporter);
        awaitTask(storage.init());
        MemorySecureStore secure;
        FakeClock clock;
        UserLocalStorageService session(storage, secure, clock);
        QVERIFY(!session.account());

        awaitTask(session.saveAuthSession(jwtWithPayload(R"({"sub":"u-7","exp":1893456000})")));
        QCOMPARE(awaitTask(session.getAccessToken()), jwtWithPayload(R"({"sub":"u-7","exp":1893456000})"));
        QCOMPARE(session.account(), (SignedInAccount{.id = "u-7", .name = {}}));
        awaitTask(session.saveAccount({.id = "u-7", .name = "ada@example.com"}));
        // A renewed token of the same user keeps the name.
        awaitTask(session.saveAuthSession(jwtWithPayload(R"({"sub":"u-7","exp":1893459600})")));
        QCOMPARE(session.account(), (SignedInAccount{.id = "u-7", .name = "ada@example.com"}));
        // Read again by the next run, without the keyring.
        QCOMPARE(UserLocalStorageService(storage, secure, clock).account(), session.account());
        awaitTask(session.saveAuthSession(jwtWithPayload(R"({"sub":"u-8","exp":1893456000})")));
        QCOMPARE(session.account(), (SignedInAccount{.id = "u-8", .name = {}}));

        awaitTask(session.clearAuthSession());
        QVERIFY(!session.account());
        // A token that names nobody leaves the account unknown.
        awaitTask(session.saveAuthSession(QStringLiteral("opaque-token")));
        QVERIFY(!session.account());
    }

    // The keyring is read once per run: a keyring that locks later does not take the sign-in
    // away, and a read that failed is asked again.
    void readsTheKeyringOncePerRun() {
        QTemporaryDir dir;
        StorageService storage(dir.path(), reporter);
        awaitTask(storage.init());
        UnreliableSecureStore secure;
        FakeClock clock;
        awaitTask(UserLocalStorageService(storage, secure, clock).saveAuthSession(QStringLiteral("tok")));

        UserLocalStorageService session(storage, secure, clock);
        secure.failing = true;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(session.getAccessToken()));
        secure.failing = false;
        QCOMPARE(awaitTask(session.getAccessToken()), QString("tok"));
        secure.failing = true;
        QCOMPARE(awaitTask(session.getAccessToken()), QString("tok"));
        QVERIFY(awaitTask(session.isActivated()));
        // A write still goes to the keyring: when it fails, the sign-in is not taken as changed.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 awaitTask(session.saveAuthSession(QStringLiteral("tok2"))));
        secure.failing = false;
        QCOMPARE(awaitTask(session.getAccessToken()), QString("tok"));
        awaitTask(session.saveAuthSession(QStringLiteral("tok2")));
        secure.failing = true;
        QCOMPARE(awaitTask(session.getAccessToken()), QString("tok2"));
    }

    // A renewed pair the keyring refuses (locked, its dialog unanswered) is still the session:
    // the server has spent the old refresh token. It is kept for the run and written at a later
    // use once the keyring takes it, so a restart after that finds it there.
    void aRenewedPairOutlivesARefusingKeyring() {
        QTemporaryDir dir;
        StorageService storage(dir.path(), reporter);
        awaitTask(storage.init());
        UnreliableSecureStore secure;
        FakeClock clock;
        UserLocalStorageService session(storage, secure, clock);
        awaitTask(session.saveAuthSession(QStringLiteral("tok")));
        awaitTask(session.saveRefreshToken(QStringLiteral("r1")));

        secure.failing = true;
        LogCapture log;
        awaitTask(session.saveRenewedSession(QStringLiteral("tok2"), QStringLiteral("r2")));
        QCOMPARE(awaitTask(session.getAccessToken()), QString("tok2"));
        QCOMPARE(awaitTask(session.getRefreshToken()), QString("r2"));
        QVERIFY(log.all().contains("the keyring did not take the renewed refresh_token"));
        QVERIFY(!log.all().contains("r2"));

        secure.failing = false;
        QCOMPARE(awaitTask(session.getRefreshToken()), QString("r2"));
        QCOMPARE(awaitTask(session.getAccessToken()), QString("tok2"));
        UserLocalStorageService restarted(storage, secure, clock);
        QCOMPARE(awaitTask(restarted.getRefreshToken()), QString("r2"));
        QCOMPARE(awaitTask(restarted.getAccessToken()), QString("tok2"));
    }

    void sessionFlags() {
        QTemporaryDir dir;
        StorageService storage(dir.path(), reporter);
        awaitTask(storage.init());
        MemorySecureStore secure;
        FakeClock clock;
        UserLocalStorageService session(storage, secure, clock);

        QVERIFY(!awaitTask(session.isActivated()));
        awaitTask(secure.write("access_token", QString()));
        // The keyring is read once per run: the next run sees what was written behind its back.
        QVERIFY(!awaitTask(session.isActivated()));
        QVERIFY(awaitTask(
            UserLocalStorageService(storage, secure, clock).isActivated())); // presence, not content

        QVERIFY(!session.hasSeenMonitoringInfo());
        QVERIFY(awaitTask(session.markMonitoringInfoSeen()));
        QVERIFY(session.hasSeenMonitoringInfo());
        awaitTask(session.clearAuthSession());
        QVERIFY(session.hasSeenMonitoringInfo()); // survives sign-out

        QVERIFY(awaitTask(storage.setString("token_expiry", "not a date")));
        QVERIFY(!session.getTokenExpiry().has_value());
    }

    void unavailableStoreAnswersFalse() {
        QTemporaryDir dir;
        StorageService storage(dir.filePath("never-opened"), reporter);
        MemorySecureStore secure;
        FakeClock clock;
        UserLocalStorageService session(storage, secure, clock);
        QVERIFY(!awaitTask(session.markMonitoringInfoSeen()));
        QVERIFY(!session.hasSeenMonitoringInfo());
    }

    void tokensRoundTripThroughTheSecretService() {
        if (expectNoSecretService())
            QSKIP("this run has no Secret Service on purpose");
        const QString service = "velmora-test-" + QUuid::createUuid().toString(QUuid::Id128);
        LogCapture log;
        {
            KeychainSecureStore store(service);
            awaitTask(store.write("access_token", "token-from-test"));
            QVERIFY2(!store.isUsingMemory(), qPrintable(log.all()));
        }
        {
            // A fresh store holds nothing in memory: the value comes back from the keyring.
            KeychainSecureStore store(service);
            QCOMPARE(awaitTask(store.read("access_token")), std::optional<QString>("token-from-test"));
            QVERIFY(awaitTask(store.contains("access_token")));
            QVERIFY(!awaitTask(store.read("refresh_token")).has_value());
            awaitTask(store.remove("access_token"));
            awaitTask(store.remove("never_written"));
            QVERIFY(!store.isUsingMemory());
        }
        KeychainSecureStore store(service);
        QVERIFY(!awaitTask(store.read("access_token")).has_value());
        QVERIFY(!log.all().contains("token-from-test"));
    }

    void keepsTokensInMemoryWithoutSecretService() {
        if (!expectNoSecretService())
            QSKIP("runs in the entry without a session bus");
        LogCapture log;
        KeychainSecureStore store("velmora-test-nobus");
        awaitTask(store.write("access_token", "in-memory-token"));
        QVERIFY(store.isUsingMemory());
        QCOMPARE(awaitTask(store.read("access_token")), std::optional<QString>("in-memory-token"));
        awaitTask(store.write("refresh_token", "r"));
        QCOMPARE(log.count("no Secret Service available"), 1); // said once, not per call
        QVERIFY(!log.all().contains("in-memory-token"));
    }
};

QTEST_GUILESS_MAIN(TestUserLocalStorage)
#include "tst_user_local_storage.moc"
