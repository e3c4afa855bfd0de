// Access and refresh tokens of the reference server: expiry, rotation, forgeries, and the signing
// key kept in the data folder.
#include "server_fixture.h"

#include "command_line.h"
#include "jwt_signer.h"
#include "secrets.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <nlohmann/json.hpp>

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
    static QString refreshOf(const HttpResult &answer) {
        return QString::fromStdString(answer.data().value("refreshToken", std::string()));
    }
    static QString accessOf(const HttpResult &answer) {
        return QString::fromStdString(answer.data().value("accessToken", std::string()));
    }
    // Both refreshes sent before either is answered, as two requests of a client at the same time.
    QList<HttpResult> refreshTwiceAtOnce(const QString &refreshToken) {
        QNetworkRequest request(QUrl(f->base.toString() + QStringLiteral("/api/v1/auth/tokens/refresh")));
        request.setRawHeader("Authorization", ServerFixture::bearer(refreshToken).toLatin1());
        QNetworkReply *replies[] = {f->browser.get(request), f->browser.get(request)};
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        for (QNetworkReply *reply : replies)
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
                if (replies[0]->isFinished() && replies[1]->isFinished())
                    loop.quit();
            });
        deadline.start(20000);
        if (!replies[0]->isFinished() || !replies[1]->isFinished())
            loop.exec();
        QList<HttpResult> out;
        for (QNetworkReply *reply : replies) {
            HttpResult result;
            result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result.body = reply->readAll();
            out.append(result);
            reply->deleteLater();
        }
        return out;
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

    // The answer to a refresh is lost: the client still holds the token it sent and sends it again.
    void aRepeatedRefreshWithinTheGraceWindowGetsANewPair_data() {
        QTest::addColumn<qint64>("graceSeconds");
        QTest::addColumn<qint64>("secondsLater");
        QTest::addColumn<bool>("answered");
        QTest::newRow("at once") << qint64(30) << qint64(0) << true;
        QTest::newRow("15 s later") << qint64(30) << qint64(15) << true;
        QTest::newRow("as the window ends") << qint64(30) << qint64(30) << true;
        QTest::newRow("a second after the window") << qint64(30) << qint64(31) << false;
        QTest::newRow("an hour later") << qint64(30) << qint64(3600) << false;
        QTest::newRow("a longer window") << qint64(120) << qint64(90) << true;
        QTest::newRow("no window") << qint64(0) << qint64(0) << false;
    }
    void aRepeatedRefreshWithinTheGraceWindowGetsANewPair() {
        QFETCH(qint64, graceSeconds);
        QFETCH(qint64, secondsLater);
        QFETCH(bool, answered);
        if (graceSeconds != f->options.refreshGraceSeconds) {
            f->options.refreshGraceSeconds = graceSeconds;
            QVERIFY(f->start());
        }
        const HttpResult lost = refresh(tokens.refresh);
        QCOMPARE(lost.status, 200);
        f->clock.advanceSeconds(secondsLater);

        const HttpResult repeat = refresh(tokens.refresh);
        if (!answered) {
            // The reuse rule: the whole sign-in session ends, the lost replacement with it.
            QCOMPARE(repeat.status, 401);
            QCOMPARE(repeat.message(), QStringLiteral("The refresh token is not valid"));
            QCOMPARE(refresh(refreshOf(lost)).status, 401);
            return;
        }
        QCOMPARE(repeat.status, 200);
        const QString renewed = refreshOf(repeat);
        QVERIFY(!renewed.isEmpty());
        QVERIFY(renewed != refreshOf(lost));
        QVERIFY(renewed != tokens.refresh);
        QCOMPARE(profileStatus(accessOf(repeat)), 200);

        // The new pair carries the sign-in on, rotating as always; the pair the client never saw
        // stops working as it uses the new one.
        const HttpResult next = refresh(renewed);
        QCOMPARE(next.status, 200);
        const HttpResult after = refresh(refreshOf(next));
        QCOMPARE(after.status, 200);
        QCOMPARE(profileStatus(accessOf(after)), 200);
        const std::optional<RefreshTokenRecord> neverSeen =
            f->store().refreshToken(secrets::sha256Hex(refreshOf(lost).toLatin1()));
        QVERIFY(neverSeen && neverSeen->revokedAt);
        // Once used, the repeat's pair is replaced like any other: presented again it ends the session.
        f->clock.advanceSeconds(5);
        QCOMPARE(refresh(renewed).status, 401);
        QCOMPARE(refresh(refreshOf(after)).status, 401);
    }

    void aRepeatAfterTheReplacementWasUsedEndsTheSession() {
        const HttpResult first = refresh(tokens.refresh);
        QCOMPARE(first.status, 200);
        const HttpResult used = refresh(refreshOf(first));
        QCOMPARE(used.status, 200);
        // Within the window, but the client had the replacement: not a lost answer.
        f->clock.advanceSeconds(5);
        QCOMPARE(refresh(tokens.refresh).status, 401);
        QCOMPARE(refresh(refreshOf(used)).status, 401);
    }

    void aRefreshSentTwiceAtOnceKeepsTheSignIn_data() {
        QTest::addColumn<bool>("replacedBefore");
        QTest::addColumn<int>("kept");
        QTest::newRow("a live token, the first answer kept") << false << 0;
        QTest::newRow("a live token, the second answer kept") << false << 1;
        QTest::newRow("a replaced token, the first answer kept") << true << 0;
        QTest::newRow("a replaced token, the second answer kept") << true << 1;
    }
    void aRefreshSentTwiceAtOnceKeepsTheSignIn() {
        QFETCH(bool, replacedBefore);
        QFETCH(int, kept);
        QString lost;
        if (replacedBefore) {
            const HttpResult first = refresh(tokens.refresh);
            QCOMPARE(first.status, 200);
            lost = refreshOf(first);
            f->clock.advanceSeconds(10);
        }
        const QList<HttpResult> answers = refreshTwiceAtOnce(tokens.refresh);
        QCOMPARE(answers[0].status, 200);
        QCOMPARE(answers[1].status, 200);
        QVERIFY(refreshOf(answers[0]) != refreshOf(answers[1]));

        // The client keeps one of the answers; that one carries the sign-in on.
        const QString keptToken = refreshOf(answers[kept]);
        QCOMPARE(profileStatus(accessOf(answers[kept])), 200);
        const HttpResult next = refresh(keptToken);
        QCOMPARE(next.status, 200);
        const HttpResult after = refresh(refreshOf(next));
        QCOMPARE(after.status, 200);
        QCOMPARE(profileStatus(accessOf(after)), 200);
        // The alternatives it dropped were revoked when it used the one it kept.
        const std::optional<RefreshTokenRecord> dropped =
            f->store().refreshToken(secrets::sha256Hex(refreshOf(answers[1 - kept]).toLatin1()));
        QVERIFY(dropped && dropped->revokedAt);
        if (replacedBefore) {
            const std::optional<RefreshTokenRecord> neverSeen =
                f->store().refreshToken(secrets::sha256Hex(lost.toLatin1()));
            QVERIFY(neverSeen && neverSeen->revokedAt);
        }
    }

    void tokensOfAnEarlierServerKeepTheirRules() {
        // Replaced before the upgrade: the server does not know by which token, so a repeat is
        // reuse. Replaced after it: a repeat within the window gets a new pair.
        const HttpResult before = refresh(tokens.refresh);
        QCOMPARE(before.status, 200);
        QVERIFY(f->rewindDatabase());
        QVERIFY(f->start());
        const HttpResult after = refresh(refreshOf(before));
        QCOMPARE(after.status, 200);
        const HttpResult repeat = refresh(refreshOf(before));
        QCOMPARE(repeat.status, 200);
        const HttpResult latest = refresh(refreshOf(repeat));
        QCOMPARE(latest.status, 200);

        f->clock.advanceSeconds(1);
        QCOMPARE(refresh(tokens.refresh).status, 401);
        QCOMPARE(refresh(refreshOf(latest)).status, 401);
    }

    void theGraceWindowIsAnOption_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<qint64>("seconds"); // -1: the command line is refused
        QTest::newRow("default") << QStringList() << qint64(30);
        QTest::newRow("set") << QStringList{QStringLiteral("--refresh-grace"), QStringLiteral("90")}
                             << qint64(90);
        QTest::newRow("off") << QStringList{QStringLiteral("--refresh-grace"), QStringLiteral("0")}
                             << qint64(0);
        QTest::newRow("an hour") << QStringList{QStringLiteral("--refresh-grace=3600")} << qint64(3600);
        QTest::newRow("over an hour") << QStringList{QStringLiteral("--refresh-grace=3601")} << qint64(-1);
        QTest::newRow("negative") << QStringList{QStringLiteral("--refresh-grace=-1")} << qint64(-1);
        QTest::newRow("not a number") << QStringList{QStringLiteral("--refresh-grace=soon")} << qint64(-1);
    }
    void theGraceWindowIsAnOption() {
        QFETCH(QStringList, arguments);
        QFETCH(qint64, seconds);
        const CommandLine parsed =
            parseCommandLine(QStringList{QStringLiteral("velmora-server")} + arguments);
        if (seconds < 0) {
            QCOMPARE(parsed.error, QStringLiteral("--refresh-grace must be a whole number from 0 to 3600"));
            return;
        }
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QCOMPARE(parsed.options.refreshGraceSeconds, seconds);
        QVERIFY(parsed.helpText.contains(QLatin1String("--refresh-grace")));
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
