// What the reference server does with input it must not trust: malformed or incomplete requests
// are refused with 400 and a message, text that looks like SQL is kept as text, and the names a
// client gives its files never become paths.
#include "server_fixture.h"

#include "secrets.h"

#include <QFile>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace velmora::server;
using Json = nlohmann::ordered_json;

class TestServerInput : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServerFixture> f;
    QString token;
    QString timeLog;

    QByteArray fill(QByteArray body) {
        body.replace("{LOG}", timeLog.toLatin1());
        body.replace("{UUID}", "3b6f1c8e-9a57-4c1d-8f0e-2d7b5a4c3e21");
        body.replace("{LONG}", QByteArray(201, 'n'));
        body.replace("{HUGE}", QByteArray(70 * 1024, 'h'));
        return body;
    }
    QStringList screenshotFiles() const {
        QStringList out;
        for (const QString &file : f->filesUnderDir())
            if (file.startsWith(QLatin1String("data/screenshots/")))
                out << file;
        return out;
    }

private slots:
    void initTestCase() {
        f = std::make_unique<ServerFixture>([](ServerOptions &options) {
            options.maxUploadBytes = 64 * 1024;
            options.maxJsonBytes = 64 * 1024;
        });
        QVERIFY(f->start());
        token = f->signIn().access;
        QVERIFY(!token.isEmpty());
        const HttpResult started = f->startTimer(token, f->projectId(token));
        QCOMPARE(started.status, 201);
        timeLog = QString::fromStdString(started.data()["timeLog"]["id"]);
    }
    void cleanupTestCase() { f.reset(); }

    void badJsonIsRefused_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString init = QStringLiteral("/api/v1/auth/desktop/init");
        const QString poll = QStringLiteral("/api/v1/auth/desktop/poll");
        const QString start = QStringLiteral("/api/v1/me/tracking/start");
        const QString submit = QStringLiteral("/api/v1/me/tracking/submit");
        const QString activities = QStringLiteral("/api/v1/me/tracking/activities");
        const QString badCount =
            QStringLiteral("activities[0].keyboardStrokes must be a whole number from 0 to "
                           "1099511627776");

        QTest::newRow("not JSON") << init << QByteArray("deviceName=x") << 400
                                  << QStringLiteral("The request body is not valid JSON");
        QTest::newRow("empty body") << start << QByteArray() << 400
                                    << QStringLiteral("The request body is not valid JSON");
        QTest::newRow("not an object")
            << init << QByteArray("[1]") << 400 << QStringLiteral("The request body must be a JSON object");
        QTest::newRow("too large") << init << QByteArray("{\"deviceName\":\"{HUGE}\"}") << 413
                                   << QStringLiteral("The request body is too large");
        QTest::newRow("device name missing")
            << init << QByteArray("{}") << 400 << QStringLiteral("deviceName is required");
        QTest::newRow("device name a number")
            << init << QByteArray("{\"deviceName\":7}") << 400 << QStringLiteral("deviceName must be text");
        QTest::newRow("device name too long") << init << QByteArray("{\"deviceName\":\"{LONG}\"}") << 400
                                              << QStringLiteral("deviceName is longer than 200 characters");
        QTest::newRow("device code missing")
            << poll << QByteArray("{}") << 400 << QStringLiteral("deviceCode is required");
        QTest::newRow("device code unknown") << poll << QByteArray("{\"deviceCode\":\"guess\"}") << 400
                                             << QStringLiteral("The device code is not valid");
        QTest::newRow("project missing")
            << start << QByteArray("{}") << 400 << QStringLiteral("projectId is required");
        QTest::newRow("project null")
            << start << QByteArray("{\"projectId\":null}") << 400 << QStringLiteral("projectId is required");
        QTest::newRow("project a list") << start << QByteArray("{\"projectId\":[\"a\"]}") << 400
                                        << QStringLiteral("projectId must be text");
        QTest::newRow("project a path") << start << QByteArray("{\"projectId\":\"../../etc/passwd\"}") << 400
                                        << QStringLiteral("projectId is not a valid id");
        QTest::newRow("project unknown") << start << QByteArray("{\"projectId\":\"{UUID}\"}") << 404
                                         << QStringLiteral("Project not found");
        QTest::newRow("time log as SQL") << submit << QByteArray("{\"timeLogId\":\"1' OR '1'='1\"}") << 400
                                         << QStringLiteral("timeLogId is not a valid id");
        QTest::newRow("time log unknown") << submit << QByteArray("{\"timeLogId\":\"{UUID}\"}") << 404
                                          << QStringLiteral("Time log not found");
        QTest::newRow("activities missing") << activities << QByteArray("{\"timeLogId\":\"{LOG}\"}") << 400
                                            << QStringLiteral("activities is required");
        QTest::newRow("activities an object")
            << activities << QByteArray("{\"timeLogId\":\"{LOG}\",\"activities\":{}}") << 400
            << QStringLiteral("activities must be a list");
        QTest::newRow("sample a number")
            << activities << QByteArray("{\"timeLogId\":\"{LOG}\",\"activities\":[5]}") << 400
            << QStringLiteral("activities[0] must be an object");
        QTest::newRow("window start missing")
            << activities
            << QByteArray(
                   "{\"timeLogId\":\"{LOG}\",\"activities\":[{\"windowEnd\":\"2024-05-06T09:10:00Z\"}]}")
            << 400 << QStringLiteral("activities[0].windowStart is required");
        QTest::newRow("window start not a date")
            << activities
            << QByteArray("{\"timeLogId\":\"{LOG}\",\"activities\":[{\"windowStart\":\"yesterday\","
                          "\"windowEnd\":\"2024-05-06T09:10:00Z\"}]}")
            << 400 << QStringLiteral("activities[0].windowStart is not an ISO 8601 date-time");
        const QByteArray window =
            "\"windowStart\":\"2024-05-06T09:00:00Z\",\"windowEnd\":\"2024-05-06T09:10:00Z\"";
        QTest::newRow("negative count")
            << activities
            << "{\"timeLogId\":\"{LOG}\",\"activities\":[{" + window + ",\"keyboardStrokes\":-1}]}" << 400
            << badCount;
        QTest::newRow("count as text")
            << activities
            << "{\"timeLogId\":\"{LOG}\",\"activities\":[{" + window + ",\"keyboardStrokes\":\"10\"}]}" << 400
            << badCount;
        QTest::newRow("count with a fraction")
            << activities
            << "{\"timeLogId\":\"{LOG}\",\"activities\":[{" + window + ",\"keyboardStrokes\":1.5}]}" << 400
            << badCount;
        QTest::newRow("percent above 100")
            << activities
            << "{\"timeLogId\":\"{LOG}\",\"activities\":[{" + window + ",\"activityPercent\":101}]}" << 400
            << QStringLiteral("activities[0].activityPercent must be a whole number from 0 to 100");
        QTest::newRow("second sample bad: none kept")
            << activities
            << "{\"timeLogId\":\"{LOG}\",\"activities\":[{" + window + "},{" + window + ",\"activeApp\":5}]}"
            << 400 << QStringLiteral("activities[1].activeApp must be text");
        QTest::newRow("activities of an unknown log")
            << activities << QByteArray("{\"timeLogId\":\"{UUID}\",\"activities\":[]}") << 404
            << QStringLiteral("Time log not found");
    }
    void badJsonIsRefused() {
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        const HttpResult answer = f->postJson(endpoint, fill(body), token);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.message(), message);
        QCOMPARE(jsonText(answer.json()["success"]), QStringLiteral("false"));
        QCOMPARE(jsonText(answer.json()["statusCode"]), QString::number(status));
        QVERIFY(f->store().activitiesOf(timeLog).empty());
    }

    void badUploadsAreRefused_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("JSON instead of a form")
            << QStringLiteral("json") << 400 << QStringLiteral("Expected a multipart/form-data body");
        QTest::newRow("no boundary") << QStringLiteral("no boundary") << 400
                                     << QStringLiteral("The multipart body has no usable boundary");
        QTest::newRow("cut short") << QStringLiteral("cut short") << 400
                                   << QStringLiteral("The multipart body is incomplete");
        QTest::newRow("no file") << QStringLiteral("no file") << 400 << QStringLiteral("file is required");
        QTest::newRow("a JPEG") << QStringLiteral("jpeg") << 400
                                << QStringLiteral("The file is not a PNG image");
        QTest::newRow("empty file") << QStringLiteral("empty") << 400
                                    << QStringLiteral("The file is not a PNG image");
        QTest::newRow("no time log") << QStringLiteral("no time log") << 400
                                     << QStringLiteral("timeLogId is required");
        QTest::newRow("time log a path")
            << QStringLiteral("path id") << 400 << QStringLiteral("timeLogId is not a valid id");
        QTest::newRow("unknown time log")
            << QStringLiteral("unknown id") << 404 << QStringLiteral("Time log not found");
        QTest::newRow("capture time in words")
            << QStringLiteral("words") << 400
            << QStringLiteral("capturedAt must be a date and time like 2024-05-01 09:30:00.000");
        QTest::newRow("capture time impossible")
            << QStringLiteral("impossible") << 400
            << QStringLiteral("capturedAt must be a date and time like 2024-05-01 09:30:00.000");
        QTest::newRow("too large") << QStringLiteral("too large") << 413
                                   << QStringLiteral("The upload is larger than the limit of 65536 bytes");
    }
    void badUploadsAreRefused() {
        QFETCH(QString, which);
        QFETCH(int, status);
        QFETCH(QString, message);
        const QByteArray png = ServerFixture::png();
        QByteArray id = timeLog.toLatin1();
        QByteArray capturedAt = "2024-05-06 11:00:00.000";
        QByteArray file = png;
        bool withFile = true;
        bool withId = true;
        if (which == QLatin1String("no file"))
            withFile = false;
        else if (which == QLatin1String("jpeg"))
            file = QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF", 10) + QByteArray(100, 'j');
        else if (which == QLatin1String("empty"))
            file.clear();
        else if (which == QLatin1String("no time log"))
            withId = false;
        else if (which == QLatin1String("path id"))
            id = "../../jwt-signing-key";
        else if (which == QLatin1String("unknown id"))
            id = "3b6f1c8e-9a57-4c1d-8f0e-2d7b5a4c3e21";
        else if (which == QLatin1String("words"))
            capturedAt = "yesterday at noon";
        else if (which == QLatin1String("impossible"))
            capturedAt = "2024-02-30 10:00:00.000";
        else if (which == QLatin1String("too large"))
            file = ServerFixture::png(64 * 1024);

        QList<FormPart> parts;
        if (withId)
            parts.append({"timeLogId", id, {}, {}});
        parts.append({"capturedAt", capturedAt, {}, {}});
        if (withFile)
            parts.append({"file", file, QByteArray("shot.png"), "image/png"});

        HttpResult answer;
        const QString path = QStringLiteral("/api/v1/me/tracking/screenshots");
        const QByteArray auth = ServerFixture::bearer(token).toLatin1();
        if (which == QLatin1String("json")) {
            answer = f->postJson(path, QByteArray("{\"timeLogId\":\"x\"}"), token);
        } else if (which == QLatin1String("no boundary")) {
            answer = f->send("POST", path, "--x\r\n",
                             {{"Content-Type", "multipart/form-data"}, {"Authorization", auth}});
        } else if (which == QLatin1String("cut short")) {
            const QByteArray body = "--b\r\nContent-Disposition: form-data; name=\"timeLogId\"\r\n\r\n" + id;
            answer = f->send("POST", path, body,
                             {{"Content-Type", "multipart/form-data; boundary=b"}, {"Authorization", auth}});
        } else {
            answer = f->postMultipart(path, parts, token);
        }
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.message(), message);
        QVERIFY(screenshotFiles().isEmpty());
        QVERIFY(f->store().screenshotsOf(timeLog).empty());
    }

    void textThatLooksLikeSqlIsKeptAsText() {
        const QString deviceName = QStringLiteral("Robert'); DROP TABLE users; --");
        const ServerFixture::DeviceCodes codes = f->initSignIn(deviceName);
        QCOMPARE(f->store().deviceCodeByUserCode(codes.userCode)->deviceName, deviceName);

        Json sample = Json::object();
        sample["windowStart"] = "2024-05-06T09:00:00Z";
        sample["windowEnd"] = "2024-05-06T09:10:00Z";
        sample["activeApp"] = "x'); DELETE FROM activities; --";
        sample["activeWindowTitle"] = "\" OR \"\"=\"";
        sample["activeUrl"] = "https://example.com/?q=1' UNION SELECT password_hash FROM users--";
        Json body = Json::object();
        body["timeLogId"] = timeLog.toStdString();
        body["activities"] = Json::array({sample});
        QCOMPARE(f->postJson(QStringLiteral("/api/v1/me/tracking/activities"), body, token).status, 201);

        const HttpResult shot =
            f->postMultipart(QStringLiteral("/api/v1/me/tracking/screenshots"),
                             {{"timeLogId", timeLog.toLatin1(), {}, {}},
                              {"capturedAt", "2024-05-06 11:00:00.000", {}, {}},
                              {"activeApp", "'; DROP TABLE screenshots; --", {}, {}},
                              {"timezone", "Europe/Berlin' --", {}, {}},
                              {"file", ServerFixture::png(), QByteArray("a.png"), "image/png"}},
                             token);
        QCOMPARE(shot.status, 201);

        const std::vector<ActivityRecord> stored = f->store().activitiesOf(timeLog);
        QCOMPARE(stored.size(), std::size_t(1));
        QCOMPARE(stored[0].activeApp, QStringLiteral("x'); DELETE FROM activities; --"));
        QCOMPARE(stored[0].activeWindowTitle, QStringLiteral("\" OR \"\"=\""));
        QCOMPARE(stored[0].activeUrl,
                 QStringLiteral("https://example.com/?q=1' UNION SELECT password_hash FROM users--"));
        const std::vector<ScreenshotRecord> shots = f->store().screenshotsOf(timeLog);
        QCOMPARE(shots.size(), std::size_t(1));
        QCOMPARE(shots[0].activeApp, QStringLiteral("'; DROP TABLE screenshots; --"));
        QCOMPARE(shots[0].timezone, QStringLiteral("Europe/Berlin' --"));
        QCOMPARE(f->store().users().size(), std::size_t(1));
        QCOMPARE(f->get(QStringLiteral("/api/v1/users/me"), token).status, 200);

        // Clean slate for the tests after this one.
        QVERIFY(QFile::remove(f->options.dataDir + QStringLiteral("/screenshots/") + shots[0].fileName));
    }

    void fileNamesFromTheClientAreNotUsed_data() {
        QTest::addColumn<QByteArray>("fileName");
        QTest::newRow("parent folders") << QByteArray("../../../../evil.png");
        QTest::newRow("absolute") << QByteArray("/tmp/evil.png");
        QTest::newRow("backslashes") << QByteArray("..\\..\\evil.png");
        QTest::newRow("the signing key") << QByteArray("../jwt-signing-key");
        QTest::newRow("the database") << QByteArray("../velmora.sqlite");
        QTest::newRow("encoded") << QByteArray("%2e%2e%2f%2e%2e%2fevil.png");
    }
    void fileNamesFromTheClientAreNotUsed() {
        QFETCH(QByteArray, fileName);
        const QStringList before = f->filesUnderDir();
        QFile key(f->options.dataDir + QStringLiteral("/jwt-signing-key"));
        QVERIFY(key.open(QIODevice::ReadOnly));
        const QByteArray keyBefore = key.readAll();
        key.close();

        const QByteArray image = ServerFixture::png();
        const HttpResult answer = f->uploadScreenshot(token, timeLog, image, fileName);
        QCOMPARE(answer.status, 201);
        const QString id = QString::fromStdString(answer.data()["screenshot"]["id"]);
        const QString stored = QStringLiteral("data/screenshots/") + id + QStringLiteral(".png");

        QStringList expected = before;
        expected << stored;
        expected.sort();
        QStringList after = f->filesUnderDir();
        // SQLite's own side files come and go with the database.
        const auto sqliteSideFile = [](const QString &name) {
            return name.contains(QLatin1String(".sqlite-"));
        };
        after.removeIf(sqliteSideFile);
        expected.removeIf(sqliteSideFile);
        QCOMPARE(after, expected);
        QFile file(f->dir.path() + QLatin1Char('/') + stored);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), image);
        QVERIFY(key.open(QIODevice::ReadOnly));
        QCOMPARE(key.readAll(), keyBefore);
    }

    void unknownRoutesAndMethods() {
        HttpResult answer = f->get(QStringLiteral("/api/v1/me/tracking/start"), token);
        QCOMPARE(answer.status, 405);
        QCOMPARE(answer.header("Allow"), QByteArray("POST"));
        QCOMPARE(answer.message(), QStringLiteral("Use POST for this endpoint"));
        answer = f->postJson(QStringLiteral("/api/v1/users/me"), QByteArray("{}"), token);
        QCOMPARE(answer.status, 405);
        answer = f->get(QStringLiteral("/api/v1/me/everything"), token);
        QCOMPARE(answer.status, 404);
        QCOMPARE(answer.message(), QStringLiteral("There is no such endpoint"));
        answer = f->get(QStringLiteral("/../../etc/passwd"));
        QCOMPARE(answer.status, 404);
        QVERIFY(answer.header("Content-Type").startsWith("text/html"));
    }
};

QTEST_GUILESS_MAIN(TestServerInput)
#include "tst_server_input.moc"
