// Device sign-in against the reference server: the codes, the verification pages a person uses,
// and the poll answers the desktop application acts on.
#include "server_fixture.h"

#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace velmora::server;
using Json = nlohmann::ordered_json;

class TestServerSignIn : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServerFixture> f;

    QString status(const HttpResult &poll) {
        return QString::fromStdString(poll.data().value("status", std::string()));
    }

private slots:
    void init() {
        f = std::make_unique<ServerFixture>();
        QVERIFY(f->start());
    }
    void cleanup() { f.reset(); }

    void wholeSignIn() {
        // The application asks for a code.
        Json request = Json::object();
        request["deviceName"] = "Dana's laptop";
        const HttpResult init = f->postJson(QStringLiteral("/api/v1/auth/desktop/init"), request);
        QCOMPARE(init.status, 200);
        QCOMPARE(jsonText(init.json()["success"]), QStringLiteral("true"));
        QVERIFY(QDateTime::fromString(QString::fromStdString(init.json()["timestamp"]), Qt::ISODateWithMs)
                    .isValid());
        const Json data = init.data();
        const QString deviceCode = QString::fromStdString(data["deviceCode"]);
        const QString userCode = QString::fromStdString(data["userCode"]);
        QVERIFY(deviceCode.size() >= 40);
        QVERIFY(QRegularExpression(QStringLiteral("^[B-DF-HJ-NP-TV-XZ]{4}-[B-DF-HJ-NP-TV-XZ]{4}$"))
                    .match(userCode)
                    .hasMatch());
        QCOMPARE(QString::fromStdString(data["verificationUri"]),
                 f->base.toString() + QStringLiteral("/device"));
        const QString complete = QString::fromStdString(data["verificationUriComplete"]);
        QCOMPARE(complete, f->base.toString() + QStringLiteral("/device?code=") + userCode);
        QCOMPARE(jsonText(data["expiresInSeconds"]), QStringLiteral("600"));
        QCOMPARE(jsonText(data["pollIntervalSeconds"]), QStringLiteral("3"));

        // Nobody has approved yet.
        HttpResult poll = f->poll(deviceCode);
        QCOMPARE(poll.status, 200);
        QCOMPARE(status(poll), QStringLiteral("pending"));
        QVERIFY(!poll.data().contains("accessToken"));

        // The person opens the link: a sign-in form with its own token, in a fresh session.
        const HttpResult loginForm = f->send("GET", complete);
        QCOMPARE(loginForm.status, 200);
        QVERIFY(loginForm.body.contains("action=\"/login\""));
        const QByteArray setCookie = loginForm.header("Set-Cookie");
        QVERIFY(setCookie.startsWith("velmora_session="));
        QVERIFY(setCookie.contains("HttpOnly"));
        QVERIFY(setCookie.contains("SameSite=Lax"));
        QVERIFY(loginForm.header("Content-Security-Policy").contains("frame-ancestors 'none'"));
        const QByteArray anonymousCookie = setCookie.split(';').first();

        const HttpResult signedIn = f->postForm(
            QStringLiteral("/login"), {{QStringLiteral("csrf"), ServerFixture::formToken(loginForm.body)},
                                       {QStringLiteral("next"), QStringLiteral("device")},
                                       {QStringLiteral("code"), userCode},
                                       {QStringLiteral("username"), QStringLiteral("demo")},
                                       {QStringLiteral("password"), f->demoPassword}});
        QCOMPARE(signedIn.status, 303);
        QCOMPARE(signedIn.header("Location"), QByteArray("/device?code=") + userCode.toLatin1());
        // Signing in gives a new session: the cookie from before is worth nothing.
        const QByteArray newCookie = signedIn.header("Set-Cookie").split(';').first();
        QVERIFY(newCookie.startsWith("velmora_session="));
        QVERIFY(newCookie != anonymousCookie);
        QNetworkAccessManager other;
        const HttpResult withOldCookie = f->send("GET", QStringLiteral("/device?code=") + userCode, {},
                                                 {{"Cookie", anonymousCookie}}, &other);
        QVERIFY(withOldCookie.body.contains("action=\"/login\""));

        const HttpResult approval = f->send("GET", QStringLiteral("/device?code=") + userCode);
        QCOMPARE(approval.status, 200);
        QVERIFY(approval.body.contains("Dana&#39;s laptop"));
        QVERIFY(approval.body.contains(userCode.toLatin1()));
        const HttpResult approved =
            f->postForm(QStringLiteral("/device/decision"),
                        {{QStringLiteral("csrf"), ServerFixture::formToken(approval.body)},
                         {QStringLiteral("code"), userCode},
                         {QStringLiteral("decision"), QStringLiteral("approve")}});
        QCOMPARE(approved.status, 200);
        QVERIFY(approved.body.contains("Device approved"));

        // The next poll carries the session, once.
        f->clock.advanceSeconds(3);
        poll = f->poll(deviceCode);
        QCOMPARE(poll.status, 200);
        QCOMPARE(status(poll), QStringLiteral("approved"));
        const Json session = poll.data();
        const QString access = QString::fromStdString(session["accessToken"]);
        QCOMPARE(access.count(QLatin1Char('.')), 2);
        const Json claims = Json::parse(QByteArray::fromBase64(access.split(QLatin1Char('.'))[1].toLatin1(),
                                                               QByteArray::Base64UrlEncoding)
                                            .toStdString());
        QCOMPARE(claims["exp"].get<qint64>(), f->clock.now().toSecsSinceEpoch() + 3600);
        QVERIFY(claims["sub"].is_string());
        QVERIFY(session["refreshToken"].is_string());
        QVERIFY(session["sessionId"].is_string());
        QCOMPARE(jsonText(session["user"]["firstName"]), QStringLiteral("Demo"));
        QCOMPARE(jsonText(session["user"]["lastName"]), QStringLiteral("User"));
        QCOMPARE(jsonText(session["user"]["id"]), jsonText(claims["sub"]));
        QCOMPARE(f->get(QStringLiteral("/api/v1/users/me"), access).status, 200);

        poll = f->poll(deviceCode);
        QCOMPARE(status(poll), QStringLiteral("consumed"));
        QVERIFY(!poll.data().contains("accessToken"));
        // A used code cannot be approved again either.
        QVERIFY(f->send("GET", QStringLiteral("/device?code=") + userCode).body.contains("is not valid"));
    }

    void denyingEndsTheSignIn() {
        const ServerFixture::DeviceCodes codes = f->initSignIn();
        const HttpResult denied = f->decide(codes.userCode, QStringLiteral("deny"));
        QCOMPARE(denied.status, 200);
        QVERIFY(denied.body.contains("Sign-in denied"));
        const HttpResult poll = f->poll(codes.deviceCode);
        QCOMPARE(status(poll), QStringLiteral("consumed"));
        QCOMPARE(jsonText(poll.data()["reason"]), QStringLiteral("denied"));
        QVERIFY(!poll.data().contains("accessToken"));
    }

    void codesExpire() {
        const ServerFixture::DeviceCodes codes = f->initSignIn();
        QVERIFY(f->pageLogin(QStringLiteral("demo"), f->demoPassword));
        const HttpResult page = f->send("GET", QStringLiteral("/device?code=") + codes.userCode);
        QVERIFY(page.body.contains("name=\"decision\""));

        f->clock.advanceSeconds(600);
        QCOMPARE(status(f->poll(codes.deviceCode)), QStringLiteral("expired"));
        // The page opened before the expiry cannot approve any more.
        const HttpResult late = f->postForm(QStringLiteral("/device/decision"),
                                            {{QStringLiteral("csrf"), ServerFixture::formToken(page.body)},
                                             {QStringLiteral("code"), codes.userCode},
                                             {QStringLiteral("decision"), QStringLiteral("approve")}});
        QCOMPARE(late.status, 409);
        QCOMPARE(status(f->poll(codes.deviceCode)), QStringLiteral("expired"));
    }

    void pollingTooFastStretchesTheInterval() {
        const ServerFixture::DeviceCodes codes = f->initSignIn();
        QCOMPARE(jsonText(f->poll(codes.deviceCode).data()["pollIntervalSeconds"]), QStringLiteral("3"));

        f->clock.advanceMs(500);
        HttpResult poll = f->poll(codes.deviceCode);
        QCOMPARE(status(poll), QStringLiteral("pending"));
        QCOMPARE(jsonText(poll.data()["pollIntervalSeconds"]), QStringLiteral("8"));
        QCOMPARE(jsonText(poll.data()["reason"]), QStringLiteral("slowDown"));

        // Honouring the new interval (a timer firing a little early included) is fine.
        f->clock.advanceMs(7900);
        poll = f->poll(codes.deviceCode);
        QCOMPARE(jsonText(poll.data()["pollIntervalSeconds"]), QStringLiteral("8"));
        QVERIFY(!poll.data().contains("reason"));

        // The first poll after the code was issued may come at once, as the application sends it.
        const ServerFixture::DeviceCodes second = f->initSignIn();
        QCOMPARE(jsonText(f->poll(second.deviceCode).data()["pollIntervalSeconds"]), QStringLiteral("3"));
    }

    void wrongCredentialsAreRefused_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<bool>("wrongPassword");
        QTest::newRow("wrong password") << QStringLiteral("demo") << true;
        QTest::newRow("unknown user") << QStringLiteral("nobody") << false;
        QTest::newRow("user name as SQL") << QStringLiteral("demo' OR '1'='1") << false;
    }
    void wrongCredentialsAreRefused() {
        QFETCH(QString, username);
        QFETCH(bool, wrongPassword);
        const HttpResult form = f->send("GET", QStringLiteral("/admin"));
        const HttpResult answer = f->postForm(
            QStringLiteral("/login"),
            {{QStringLiteral("csrf"), ServerFixture::formToken(form.body)},
             {QStringLiteral("next"), QStringLiteral("admin")},
             {QStringLiteral("username"), username},
             {QStringLiteral("password"), wrongPassword ? QStringLiteral("guess") : f->demoPassword}});
        QCOMPARE(answer.status, 401);
        QVERIFY(answer.body.contains("The user name or the password is wrong."));
        QVERIFY(answer.header("Set-Cookie").isEmpty());
        // Still signed out.
        QVERIFY(f->send("GET", QStringLiteral("/admin")).body.contains("action=\"/login\""));
    }

    void formsNeedTheirOwnToken_data() {
        QTest::addColumn<QString>("which");
        QTest::newRow("no token") << QStringLiteral("none");
        QTest::newRow("token of another browser") << QStringLiteral("other");
        QTest::newRow("token used twice") << QStringLiteral("reused");
        QTest::newRow("token made up") << QStringLiteral("made up");
    }
    void formsNeedTheirOwnToken() {
        QFETCH(QString, which);
        const ServerFixture::DeviceCodes codes = f->initSignIn();
        QVERIFY(f->pageLogin(QStringLiteral("demo"), f->demoPassword));
        const HttpResult page = f->send("GET", QStringLiteral("/device?code=") + codes.userCode);
        QString token;
        if (which == QLatin1String("other")) {
            QNetworkAccessManager otherBrowser;
            QVERIFY(f->pageLogin(QStringLiteral("demo"), f->demoPassword, &otherBrowser));
            token = ServerFixture::formToken(
                f->send("GET", QStringLiteral("/device?code=") + codes.userCode, {}, {}, &otherBrowser).body);
        } else if (which == QLatin1String("reused")) {
            token = ServerFixture::formToken(page.body);
            const HttpResult first = f->postForm(QStringLiteral("/device/decision"),
                                                 {{QStringLiteral("csrf"), token},
                                                  {QStringLiteral("code"), codes.userCode},
                                                  {QStringLiteral("decision"), QStringLiteral("bogus")}});
            QCOMPARE(first.status, 400);
        } else if (which == QLatin1String("made up")) {
            token = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        }
        QVERIFY(!token.isEmpty() || which == QLatin1String("none"));

        const HttpResult answer = f->postForm(QStringLiteral("/device/decision"),
                                              {{QStringLiteral("csrf"), token},
                                               {QStringLiteral("code"), codes.userCode},
                                               {QStringLiteral("decision"), QStringLiteral("approve")}});
        QCOMPARE(answer.status, 403);
        QCOMPARE(status(f->poll(codes.deviceCode)), QStringLiteral("pending"));

        // The sign-in form is protected the same way.
        QNetworkAccessManager stranger;
        const HttpResult login = f->postForm(QStringLiteral("/login"),
                                             {{QStringLiteral("csrf"), token},
                                              {QStringLiteral("next"), QStringLiteral("admin")},
                                              {QStringLiteral("username"), QStringLiteral("demo")},
                                              {QStringLiteral("password"), f->demoPassword}},
                                             &stranger);
        QCOMPARE(login.status, 403);
    }

    void pagesEscapeWhatTheyShow() {
        const ServerFixture::DeviceCodes codes =
            f->initSignIn(QStringLiteral("<script>alert(1)</script> & \"co\""));
        QVERIFY(f->pageLogin(QStringLiteral("demo"), f->demoPassword));
        const HttpResult page = f->send("GET", QStringLiteral("/device?code=") + codes.userCode);
        QVERIFY(page.body.contains("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;co&quot;"));
        QVERIFY(!page.body.contains("<script>"));

        // A typed code that is not one is not shown back at all.
        const HttpResult typed = f->send("GET", QStringLiteral("/device?code=%3Cimg%20src%3Dx%3E"));
        QCOMPARE(typed.status, 200);
        QVERIFY(!typed.body.contains("<img"));
        QVERIFY(typed.body.contains("That is not a code"));
    }

    void aCodeTypedLooselyIsFound() {
        const ServerFixture::DeviceCodes codes = f->initSignIn();
        QVERIFY(f->pageLogin(QStringLiteral("demo"), f->demoPassword));
        const QString loose = codes.userCode.toLower().replace(QLatin1Char('-'), QLatin1Char(' '));
        const HttpResult page = f->send("GET", QStringLiteral("/device?code=") +
                                                   QString::fromLatin1(QUrl::toPercentEncoding(loose)));
        QVERIFY(page.body.contains("name=\"decision\""));
        QVERIFY(page.body.contains(codes.userCode.toLatin1()));
    }
};

QTEST_GUILESS_MAIN(TestServerSignIn)
#include "tst_server_sign_in.moc"
