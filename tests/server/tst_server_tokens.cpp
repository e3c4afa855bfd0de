// Access and refresh tokens of the reference server: expiry, rotation, forgeries, and the signing
// key kept in the data folder.
#include "server_fixture.h"

#include "jwt_signer.h"
#include "secrets.h"

#include <QFileInfo>
#include <QTest>

using namespace velmora::server;
using Json = nlohmann::ordered_json;

namespace {
// Owner, group and others; the "user" bits only repeat the owner's for whoever runs the test.
constexpr int permissionBits = 0x7000 | 0x0077;

int permissionsOf(const QString &path) {
    return QFileInfo(path).permissions().toInt() & permissionBits;
}
} // namespace

class TestServerTokens : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServerFixture> f;
    ServerFixture::Tokens tokens;

    HttpResult refresh(const QString &refreshToken) {
        return f->get(QStringLiteral("/api/v1/auth/tokens/refresh"), refreshToken);
    }
    int profileStatus(const QString &accessToken) {
        return f->get(QStringLiteral("/api/v1/users/me"), accessToken).status;
    }

private slots:
    void init() {
        f = std::make_unique<ServerFixture>([](ServerOptions &options) {
            options.accessTtlSeconds = 60;
            options.refreshTtlSeconds = 3600;
        });
        QVERIFY(f->start());
        tokens = f->signIn();
        QVERIFY(!tokens.access.isEmpty());
        QVERIFY(!tokens.refresh.isEmpty());
    }
    void cleanup() { f.reset(); }

    void accessTokensExpire() {
        QCOMPARE(profileStatus(tokens.access), 200);
        f->clock.advanceSeconds(59);
        QCOMPARE(profileStatus(tokens.access), 200);
        f->clock.advanceSeconds(1);
        const HttpResult expired = f->get(QStringLiteral("/api/v1/users/me"), tokens.access);
        QCOMPARE(expired.status, 401);
        QCOMPARE(expired.message(), QStringLiteral("The access token has expired"));
        QCOMPARE(jsonText(expired.json()["success"]), QStringLiteral("false"));
        QCOMPARE(expired.header("WWW-Authenticate"), QByteArray("Bearer"));
    }

    void refreshRotatesBothTokens() {
        f->clock.advanceSeconds(61);
        const HttpResult first = refresh(tokens.refresh);
        QCOMPARE(first.status, 200);
        const QString access = QString::fromStdString(first.data()["accessToken"]);
        const QString renewed = QString::fromStdString(first.data()["refreshToken"]);
        QVERIFY(access != tokens.access);
        QVERIFY(renewed != tokens.refresh);
        QCOMPARE(profileStatus(access), 200);

        // The new one works, once; the refresh token used before it stops working. (A replayed
        // token ends the whole sign-in session, so the new one is used before the replay.)
        const HttpResult second = refresh(renewed);
        QCOMPARE(second.status, 200);
        const HttpResult replay = refresh(tokens.refresh);
        QCOMPARE(replay.status, 401);
        QCOMPARE(replay.message(), QStringLiteral("The refresh token is not valid"));
        QCOMPARE(refresh(renewed).status, 401);
    }

    void refreshTokensExpire() {
        f->clock.advanceSeconds(3600);
        QCOMPARE(refresh(tokens.refresh).status, 401);
    }

    void refreshNeedsARefreshToken_data() {
        QTest::addColumn<QString>("which");
        QTest::newRow("none") << QStringLiteral("none");
        QTest::newRow("the access token") << QStringLiteral("access");
        QTest::newRow("made up") << QStringLiteral("made up");
    }
    void refreshNeedsARefreshToken() {
        QFETCH(QString, which);
        const QString presented = which == QLatin1String("access")    ? tokens.access
                                  : which == QLatin1String("made up") ? secrets::randomToken(32)
                                                                      : QString();
        QCOMPARE(refresh(presented).status, 401);
        QCOMPARE(refresh(tokens.refresh).status, 200);
    }

    void forgedAccessTokensAreRefused_data() {
        QTest::addColumn<QString>("which");
        QTest::newRow("no signature algorithm") << QStringLiteral("alg none");
        QTest::newRow("signed with another key") << QStringLiteral("other key");
        QTest::newRow("payload changed") << QStringLiteral("tampered");
        QTest::newRow("not a token") << QStringLiteral("garbage");
        QTest::newRow("the refresh token") << QStringLiteral("refresh");
    }
    void forgedAccessTokensAreRefused() {
        QFETCH(QString, which);
        const QStringList parts = tokens.access.split(QLatin1Char('.'));
        const QByteArray claims = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
        QString forged;
        if (which == QLatin1String("alg none")) {
            forged = QString::fromLatin1(secrets::base64Url("{\"alg\":\"none\",\"typ\":\"JWT\"}") + '.' +
                                         secrets::base64Url(claims) + '.');
        } else if (which == QLatin1String("other key")) {
            const JwtSigner other(secrets::randomBytes(64));
            const Json payload = Json::parse(claims.toStdString());
            forged = other.issue(QString::fromStdString(payload["sub"]), f->clock.nowSeconds(), 60);
        } else if (which == QLatin1String("tampered")) {
            Json payload = Json::parse(claims.toStdString());
            payload["exp"] = payload["exp"].get<qint64>() + 3600 * 24;
            forged = parts[0] + QLatin1Char('.') +
                     QString::fromLatin1(secrets::base64Url(QByteArray::fromStdString(payload.dump()))) +
                     QLatin1Char('.') + parts[2];
        } else if (which == QLatin1String("garbage")) {
            forged = QStringLiteral("not.a.token");
        } else {
            forged = tokens.refresh;
        }
        const HttpResult answer = f->get(QStringLiteral("/api/v1/users/me"), forged);
        QCOMPARE(answer.status, 401);
        QCOMPARE(answer.message(), QStringLiteral("The access token is not valid"));
    }

    void requestsWithoutATokenAreRefused() {
        const HttpResult answer = f->get(QStringLiteral("/api/v1/me/projects"));
        QCOMPARE(answer.status, 401);
        QCOMPARE(answer.message(), QStringLiteral("Sign in first: this request needs an access token"));
        const HttpResult basic = f->send("GET", QStringLiteral("/api/v1/me/projects"), {},
                                         {{"Authorization", "Basic ZGVtbzpkZW1v"}});
        QCOMPARE(basic.status, 401);
    }

    void theSigningKeyIsPrivateAndKept() {
        const QString keyFile = f->options.dataDir + QStringLiteral("/jwt-signing-key");
        QCOMPARE(permissionsOf(keyFile), (QFileDevice::ReadOwner | QFileDevice::WriteOwner).toInt());
        QCOMPARE(permissionsOf(f->options.dataDir),
                 (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner).toInt());
        QCOMPARE(permissionsOf(f->options.dataDir + QStringLiteral("/velmora.sqlite")),
                 (QFileDevice::ReadOwner | QFileDevice::WriteOwner).toInt());

        // A restart over the same folder keeps the key, the account and the sessions.
        const QString password = f->demoPassword;
        f->demoPassword.clear();
        QVERIFY(f->start());
        QVERIFY(f->demoPassword.isEmpty());
        QCOMPARE(profileStatus(tokens.access), 200);
        QCOMPARE(refresh(tokens.refresh).status, 200);
        QVERIFY(f->pageLogin(QStringLiteral("demo"), password));
    }

    void theStoredCredentialsAreHashes() {
        // Neither the password, nor the refresh token, nor the device code is kept as it was given.
        QFile database(f->options.dataDir + QStringLiteral("/velmora.sqlite"));
        f->stop();
        QVERIFY(database.open(QIODevice::ReadOnly));
        const QByteArray bytes = database.readAll();
        QVERIFY(!bytes.contains(f->demoPassword.toUtf8()));
        QVERIFY(!bytes.contains(tokens.refresh.toLatin1()));
        QVERIFY(bytes.contains(secrets::sha256Hex(tokens.refresh.toLatin1())));
    }
};

QTEST_GUILESS_MAIN(TestServerTokens)
#include "tst_server_tokens.moc"
