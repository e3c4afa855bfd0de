// The employer's read-only pages of the reference server: behind the sign-in, showing each time
// log with its screenshots and activity, escaping everything that came from a client.
#include "server_fixture.h"

#include <QImage>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace velmora::server;
using Json = nlohmann::ordered_json;

class TestServerPages : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServerFixture> f;
    QString token;
    QString timeLog;
    QString screenshot;

private slots:
    void initTestCase() {
        f = std::make_unique<ServerFixture>();
        QVERIFY(f->start());
        token = f->signIn().access;
        QVERIFY(!token.isEmpty());
        const HttpResult started = f->startTimer(token, f->projectId(token));
        timeLog = QString::fromStdString(started.data()["timeLog"]["id"]);

        Json sample = Json::object();
        sample["windowStart"] = "2024-05-06T09:00:00Z";
        sample["windowEnd"] = "2024-05-06T09:10:00Z";
        sample["activeApp"] = "<img src=x onerror=alert(1)>";
        sample["activeWindowTitle"] = "Q&A \"notes\"";
        sample["keyboardStrokes"] = 321;
        sample["activityPercent"] = 64;
        Json body = Json::object();
        body["timeLogId"] = timeLog.toStdString();
        body["activities"] = Json::array({sample});
        QCOMPARE(f->postJson(QStringLiteral("/api/v1/me/tracking/activities"), body, token).status, 201);
        const HttpResult shot =
            f->uploadScreenshot(token, timeLog, ServerFixture::png(), "s.png", "2024-05-06 11:00:00.000",
                                "</figcaption><script>x()</script>");
        QCOMPARE(shot.status, 201);
        screenshot = QString::fromStdString(shot.data()["screenshot"]["id"]);
        f->clock.advanceSeconds(125);
        QCOMPARE(f->postJson(QStringLiteral("/api/v1/me/tracking/stop"), Json::object(), token).status, 200);
        // A fresh browser: signed out.
        f->browser.setCookieJar(new QNetworkCookieJar);
    }
    void cleanupTestCase() { f.reset(); }

    void thePagesNeedTheEmployersSignIn() {
        const HttpResult list = f->send("GET", QStringLiteral("/admin"));
        QCOMPARE(list.status, 200);
        QVERIFY(list.body.contains("action=\"/login\""));
        QVERIFY(!list.body.contains(timeLog.toLatin1()));
        const HttpResult detail = f->send("GET", QStringLiteral("/admin/time-logs/") + timeLog);
        QVERIFY(detail.body.contains("action=\"/login\""));
        QVERIFY(!detail.body.contains("Screenshots"));
        const HttpResult image = f->send("GET", QStringLiteral("/admin/screenshots/") + screenshot);
        QCOMPARE(image.status, 403);
        QVERIFY(!image.header("Content-Type").startsWith("image/"));
        // An API token is not a page session.
        const HttpResult withToken = f->get(QStringLiteral("/admin/screenshots/") + screenshot, token);
        QCOMPARE(withToken.status, 403);
    }

    void theListShowsEachTimeLog() {
        QVERIFY(f->pageLogin(QStringLiteral("demo"), f->demoPassword));
        const HttpResult list = f->send("GET", QStringLiteral("/admin"));
        QCOMPARE(list.status, 200);
        QVERIFY(list.body.contains("Demo User (demo)"));
        QVERIFY(list.body.contains("Website redesign"));
        QVERIFY(list.body.contains("/admin/time-logs/" + timeLog.toLatin1()));
        QVERIFY(list.body.contains("<td>0:02:05</td>"));
        QVERIFY(list.body.contains("<td>stopped</td>"));
        QVERIFY(list.body.contains("<td>64%</td>"));
        QVERIFY(list.header("Cache-Control").contains("no-store"));
    }

    void theDetailShowsScreenshotsAndActivity() {
        const HttpResult detail = f->send("GET", QStringLiteral("/admin/time-logs/") + timeLog);
        QCOMPARE(detail.status, 200);
        QVERIFY(detail.body.contains("<img src=\"/admin/screenshots/" + screenshot.toLatin1() + "\""));
        QVERIFY(detail.body.contains("2024-05-06 11:00:00.000 (Europe/Berlin)"));
        QVERIFY(detail.body.contains("&lt;/figcaption&gt;&lt;script&gt;x()&lt;/script&gt;"));
        QVERIFY(detail.body.contains("&lt;img src=x onerror=alert(1)&gt;"));
        QVERIFY(detail.body.contains("Q&amp;A &quot;notes&quot;"));
        QVERIFY(detail.body.contains("<td>321</td>"));
        QVERIFY(!detail.body.contains("<script>"));
        QVERIFY(!detail.body.contains("<img src=x"));

        const HttpResult image = f->send("GET", QStringLiteral("/admin/screenshots/") + screenshot);
        QCOMPARE(image.status, 200);
        QCOMPARE(image.header("Content-Type"), QByteArray("image/png"));
        QCOMPARE(image.header("X-Content-Type-Options"), QByteArray("nosniff"));
        QCOMPARE(image.body, ServerFixture::png());
        QVERIFY(!QImage::fromData(image.body).isNull());
    }

    void lateTimerCallsShowTheirRealTimes() {
        // A session the application recorded offline and sent later (within the access token's hour).
        f->clock.advanceSeconds(50 * 60);
        const QString project = f->projectId(token);
        Json body = Json::object();
        body["projectId"] = project.toStdString();
        const HttpResult started = f->postJson(
            QStringLiteral("/api/v1/me/tracking/start?startedAt=2024-05-06T09:30:00Z"), body, token);
        QCOMPARE(started.status, 201);
        const QString id = QString::fromStdString(started.data()["timeLog"]["id"]);
        QCOMPARE(f->postJson(QStringLiteral("/api/v1/me/tracking/stop?occurredAt=2024-05-06T09:45:30.000Z"),
                             Json::object(), token)
                     .status,
                 200);

        const auto shown = [](int hour, int minute, int second) {
            return QDateTime(QDate(2024, 5, 6), QTime(hour, minute, second), Qt::UTC)
                .toLocalTime()
                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                .toLatin1();
        };
        const HttpResult list = f->send("GET", QStringLiteral("/admin"));
        QVERIFY(list.body.contains("<tr><td>" + shown(9, 30, 0) + "</td><td>" + shown(9, 45, 30) +
                                   "</td><td>Website redesign</td><td>stopped</td><td>0:15:30</td>"));
        const HttpResult detail = f->send("GET", QStringLiteral("/admin/time-logs/") + id);
        QCOMPARE(detail.status, 200);
        QVERIFY(
            detail.body.contains(shown(9, 30, 0) + " to " + shown(9, 45, 30) + ", stopped, tracked 0:15:30"));
    }

    void badIdsFindNothing_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("time log as a path") << QStringLiteral("/admin/time-logs/..%2F..%2Fvelmora.sqlite");
        QTest::newRow("time log unknown")
            << QStringLiteral("/admin/time-logs/3b6f1c8e-9a57-4c1d-8f0e-2d7b5a4c3e21");
        QTest::newRow("time log as SQL") << QStringLiteral("/admin/time-logs/x'%20OR%20'1'='1");
        QTest::newRow("screenshot as a path") << QStringLiteral("/admin/screenshots/..%2Fjwt-signing-key");
        QTest::newRow("screenshot of a file name")
            << QStringLiteral("/admin/screenshots/%1.png")
                   .arg(QStringLiteral("3b6f1c8e-9a57-4c1d-8f0e-2d7b5a4c3e21"));
        QTest::newRow("screenshot unknown")
            << QStringLiteral("/admin/screenshots/3b6f1c8e-9a57-4c1d-8f0e-2d7b5a4c3e21");
    }
    void badIdsFindNothing() {
        QFETCH(QString, path);
        const HttpResult answer = f->send("GET", path);
        QCOMPARE(answer.status, 404);
        QVERIFY(answer.header("Content-Type").startsWith("text/html"));
    }

    void onlyTheEmployerSeesThePages() {
        const UserRecord erin = f->insertErin();

        QNetworkAccessManager erinsBrowser;
        QVERIFY(f->pageLogin(QStringLiteral("erin"), QStringLiteral("erin-password"), &erinsBrowser));
        QCOMPARE(f->send("GET", QStringLiteral("/admin"), {}, {}, &erinsBrowser).status, 403);
        QCOMPARE(f->send("GET", QStringLiteral("/admin/time-logs/") + timeLog, {}, {}, &erinsBrowser).status,
                 403);
        QCOMPARE(
            f->send("GET", QStringLiteral("/admin/screenshots/") + screenshot, {}, {}, &erinsBrowser).status,
            403);
    }

    void signingOutEndsTheSession() {
        const HttpResult list = f->send("GET", QStringLiteral("/admin"));
        const HttpResult out = f->postForm(QStringLiteral("/logout"),
                                           {{QStringLiteral("csrf"), ServerFixture::formToken(list.body)}});
        QCOMPARE(out.status, 303);
        QVERIFY(out.header("Set-Cookie").contains("Max-Age=0"));
        QVERIFY(f->send("GET", QStringLiteral("/admin")).body.contains("action=\"/login\""));
        QCOMPARE(f->send("GET", QStringLiteral("/admin/screenshots/") + screenshot).status, 403);
    }

    void sessionsEndWhenIdle() {
        QVERIFY(f->pageLogin(QStringLiteral("demo"), f->demoPassword));
        QVERIFY(f->send("GET", QStringLiteral("/admin")).body.contains("Time logs"));
        f->clock.advanceSeconds(2 * 3600 + 1);
        QVERIFY(f->send("GET", QStringLiteral("/admin")).body.contains("action=\"/login\""));
    }
};

QTEST_GUILESS_MAIN(TestServerPages)
#include "tst_server_pages.moc"
