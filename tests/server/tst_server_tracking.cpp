// The tracking endpoints of the reference server: the time-log state machine, what is kept of
// activity samples and screenshots, the profile's screenshot settings and the project figures.
#include "server_fixture.h"

#include "admin_commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <nlohmann/json.hpp>

using namespace velmora::server;
using Json = nlohmann::ordered_json;

class TestServerTracking : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServerFixture> f;
    QString token;

    HttpResult post(const char *action, const Json &body = Json::object()) {
        return f->postJson(QStringLiteral("/api/v1/me/tracking/") + QLatin1String(action), body, token);
    }
    QString start(int project = 0) {
        const HttpResult started = f->startTimer(token, f->projectId(token, project));
        if (started.status != 201)
            return {};
        return QString::fromStdString(started.data()["timeLog"]["id"]);
    }
    Json submitBody(const QString &timeLogId) {
        Json body = Json::object();
        body["timeLogId"] = timeLogId.toStdString();
        return body;
    }
    Json sample(const char *start, const char *end, qint64 percent) {
        Json s = Json::object();
        s["windowStart"] = start;
        s["windowEnd"] = end;
        s["activityPercent"] = percent;
        return s;
    }
    HttpResult sendActivities(const QString &timeLogId, const Json &samples) {
        Json body = submitBody(timeLogId);
        body["activities"] = samples;
        return post("activities", body);
    }
    Json profile() { return f->get(QStringLiteral("/api/v1/users/me"), token).data(); }
    // A timer call with a query, e.g. "occurredAt=2024-05-06T10:00:00Z".
    HttpResult postWithQuery(const char *action, const QString &query, const Json &body = Json::object()) {
        const QString path = QStringLiteral("/api/v1/me/tracking/") + QLatin1String(action);
        return f->postJson(query.isEmpty() ? path : path + QLatin1Char('?') + query, body, token);
    }
    // A second user with a project of her own, signed in; her access token, empty when that failed.
    QString signInErin() {
        const UserRecord erin = f->insertErin();
        f->store().insertProject({QStringLiteral("1f0e0d0c-0b0a-4908-8706-050403020100"),
                                  erin.id,
                                  QStringLiteral("Erin's project"),
                                  {},
                                  QStringLiteral("active")},
                                 f->clock.nowMs());
        f->browser.setCookieJar(new QNetworkCookieJar);
        if (!f->pageLogin(QStringLiteral("erin"), QStringLiteral("erin-password")))
            return {};
        return f->signIn().access;
    }
    // One upload to `endpoint` ("screenshots" or "activities"), with an Idempotency-Key when `key`
    // is set; a valid one, or one the server refuses (not a PNG, an activity over 100%).
    HttpResult upload(const QByteArray &endpoint, const QString &timeLogId,
                      const std::optional<QByteArray> &key, bool valid = true, const QString &as = {}) {
        const QString bearer = as.isEmpty() ? token : as;
        QList<QPair<QByteArray, QByteArray>> headers;
        if (key)
            headers.append(qMakePair(QByteArray("Idempotency-Key"), *key));
        if (endpoint == "screenshots")
            return f->postMultipart(QStringLiteral("/api/v1/me/tracking/screenshots"),
                                    {{"timeLogId", timeLogId.toLatin1(), {}, {}},
                                     {"capturedAt", "2024-05-06 09:05:00.000", {}, {}},
                                     {"file", valid ? ServerFixture::png() : QByteArray("GIF89a"),
                                      QByteArray("shot.png"), "image/png"}},
                                    bearer, headers);
        Json body = submitBody(timeLogId);
        body["activities"] =
            Json::array({sample("2024-05-06T09:00:00Z", "2024-05-06T09:05:00Z", 30),
                         sample("2024-05-06T09:05:00Z", "2024-05-06T09:10:00Z", valid ? 70 : 101)});
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        headers.append(qMakePair(QByteArray("Authorization"), ServerFixture::bearer(bearer).toLatin1()));
        return f->send("POST", QStringLiteral("/api/v1/me/tracking/activities"),
                       QByteArray::fromStdString(body.dump()), headers);
    }
    // How many uploads to `endpoint` the time log holds (an activity upload carries two samples).
    qsizetype storedUploads(const QByteArray &endpoint, const QString &timeLogId) {
        if (endpoint == "activities")
            return qsizetype(f->store().activitiesOf(timeLogId).size()) / 2;
        const std::vector<ScreenshotRecord> shots = f->store().screenshotsOf(timeLogId);
        for (const ScreenshotRecord &shot : shots)
            if (!QFile::exists(f->options.dataDir + QStringLiteral("/screenshots/") + shot.fileName))
                return -1;
        return qsizetype(shots.size());
    }
    static void addUploadRows() {
        QTest::addColumn<QByteArray>("endpoint");
        QTest::newRow("screenshots") << QByteArray("screenshots");
        QTest::newRow("activities") << QByteArray("activities");
    }
    std::optional<TimeLogRecord> openLog() { return f->store().openTimeLogOf(f->store().users()[0].id); }
    static qint64 utcMs(int day, int hour, int minute, int second = 0, int ms = 0) {
        return QDateTime(QDate(2024, 5, day), QTime(hour, minute, second, ms), Qt::UTC).toMSecsSinceEpoch();
    }

private slots:
    void init() {
        // Month-long tokens: these tests move the clock by hours and days.
        f = std::make_unique<ServerFixture>(
            [](ServerOptions &options) { options.accessTtlSeconds = 30 * 24 * 3600; });
        QVERIFY(f->start());
        token = f->signIn().access;
        QVERIFY(!token.isEmpty());
    }
    void cleanup() { f.reset(); }

    void startAnswersTheNewTimeLog() {
        const QString projectId = f->projectId(token);
        const HttpResult started = f->startTimer(token, projectId);
        QCOMPARE(started.status, 201);
        QCOMPARE(jsonText(started.json()["success"]), QStringLiteral("true"));
        const Json data = started.data();
        QCOMPARE(jsonText(data["message"]), QStringLiteral("Timer started"));
        const Json log = data["timeLog"];
        QVERIFY(!normalizedId(QString::fromStdString(log["id"])).isEmpty());
        QCOMPARE(jsonText(log["startedAt"]), QStringLiteral("2024-05-06T09:00:00.000Z"));
        QCOMPARE(QString::fromStdString(log["project"]["id"]), projectId);
        QCOMPARE(jsonText(log["project"]["name"]), QStringLiteral("Website redesign"));
        QCOMPARE(jsonText(log["status"]), QStringLiteral("running"));
    }

    void aSecondStartNamesTheRunningTimer() {
        const QString running = start(0);
        QVERIFY(!running.isEmpty());
        for (const char *step : {"none", "pause"}) {
            if (QByteArray(step) == "pause")
                QCOMPARE(post("pause").status, 200);
            const HttpResult refused = f->startTimer(token, f->projectId(token, 1));
            QCOMPARE(refused.status, 409);
            QCOMPARE(jsonText(refused.json()["success"]), QStringLiteral("false"));
            // Read the way the application reads it: lower-cased, both phrases, the first id.
            const QString text = refused.message().toLower();
            QVERIFY2(text.contains(QLatin1String("already have")) && text.contains(QLatin1String("timer")),
                     qPrintable(text));
            const QRegularExpression id(
                QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
            QCOMPARE(id.match(text).captured(0), running);
        }
    }

    void theTimerFollowsPauseResumeStop() {
        QVERIFY(!start().isEmpty());
        f->clock.advanceSeconds(10);
        HttpResult answer = post("pause");
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.message(), QStringLiteral("Timer paused"));
        QCOMPARE(jsonText(answer.json()["statusCode"]), QStringLiteral("200"));
        // Asking twice is not an error: the timer simply stays paused.
        QCOMPARE(post("pause").message(), QStringLiteral("The timer is already paused"));
        f->clock.advanceSeconds(60);
        QCOMPARE(post("resume").message(), QStringLiteral("Timer resumed"));
        QCOMPARE(post("resume").message(), QStringLiteral("The timer is already running"));
        f->clock.advanceSeconds(5);
        answer = post("stop");
        QCOMPARE(answer.status, 200);
        QCOMPARE(jsonText(answer.data()["timeLog"]["trackedSeconds"]), QStringLiteral("15"));
        QCOMPARE(jsonText(answer.data()["timeLog"]["status"]), QStringLiteral("stopped"));
        QCOMPARE(jsonText(answer.data()["timeLog"]["endedAt"]), QStringLiteral("2024-05-06T09:01:15.000Z"));

        // Stopping while paused does not count the pause either.
        QVERIFY(!start().isEmpty());
        f->clock.advanceSeconds(7);
        QCOMPARE(post("pause").status, 200);
        f->clock.advanceSeconds(100);
        QCOMPARE(jsonText(post("stop").data()["timeLog"]["trackedSeconds"]), QStringLiteral("7"));
    }

    // The time log starts at 09:00 (the clock's start) and its latest event is at 09:30: the pause
    // and the stop come after a pause from 09:20 to 09:30, the resume after a pause at 09:30, the
    // start after the previous time log stopped at 09:30.
    void lateTimerCallsLandWithinBounds_data() {
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<qint64>("elapsedSeconds"); // from 09:00 to the moment the call arrives
        QTest::addColumn<QString>("query");         // "{name}" stands for occurredAt or startedAt
        QTest::addColumn<qint64>("expected");       // where the call lands; 0: refused with 400

        constexpr qint64 twoHours = 2 * 3600;
        constexpr qint64 tenDays = 10 * 24 * 3600;
        const struct {
            const char *name;
            qint64 elapsed;
            const char *query;
            qint64 expected;
        } cases[] = {
            {"in bounds", twoHours, "{name}=2024-05-06T10:15:30.250Z", utcMs(6, 10, 15, 30, 250)},
            {"without milliseconds", twoHours, "{name}=2024-05-06T10:15:30Z", utcMs(6, 10, 15, 30)},
            {"with an escaped offset", twoHours, "{name}=2024-05-06T12:15:30.250%2B02:00",
             utcMs(6, 10, 15, 30, 250)},
            {"with an offset as typed", twoHours, "{name}=2024-05-06T12:15:30+02:00", utcMs(6, 10, 15, 30)},
            {"with a negative offset", twoHours, "{name}=2024-05-06T05:15:30-05:00", utcMs(6, 10, 15, 30)},
            {"at the last event", twoHours, "{name}=2024-05-06T09:30:00Z", utcMs(6, 9, 30)},
            {"before the last event", twoHours, "{name}=2024-05-06T09:25:00Z", utcMs(6, 9, 30)},
            {"in the future", twoHours, "{name}=2024-05-06T11:00:00.001Z", utcMs(6, 11, 0)},
            {"days in the future", twoHours, "{name}=2024-05-09T11:00:00Z", utcMs(6, 11, 0)},
            {"eight days old", tenDays, "{name}=2024-05-08T09:00:00Z", utcMs(9, 9, 0)},
            {"eight days old and before the last event", twoHours, "{name}=2024-04-28T11:00:00Z",
             utcMs(6, 9, 30)},
            {"absent", twoHours, "", utcMs(6, 11, 0)},
            {"another parameter only", twoHours, "at=2024-05-06T10:15:30Z", utcMs(6, 11, 0)},
            {"not a date", twoHours, "{name}=yesterday", 0},
            {"without a time zone", twoHours, "{name}=2024-05-06T10:15:30", 0},
            {"a date only", twoHours, "{name}=2024-05-06", 0},
            {"an impossible date", twoHours, "{name}=2024-02-30T10:15:30Z", 0},
            {"empty", twoHours, "{name}=", 0},
            {"given twice", twoHours, "{name}=2024-05-06T10:15:30Z&{name}=2024-05-06T10:20:00Z", 0},
        };
        for (const char *action : {"pause", "resume", "stop", "start"})
            for (const auto &c : cases)
                QTest::addRow("%s: %s", action, c.name)
                    << QByteArray(action) << c.elapsed << QString::fromLatin1(c.query) << c.expected;
    }
    void lateTimerCallsLandWithinBounds() {
        QFETCH(QByteArray, action);
        QFETCH(qint64, elapsedSeconds);
        QFETCH(QString, query);
        QFETCH(qint64, expected);

        const QString first = start();
        QVERIFY(!first.isEmpty());
        f->clock.advanceSeconds(20 * 60);
        if (action == "pause" || action == "stop")
            QCOMPARE(post("pause").status, 200);
        f->clock.advanceSeconds(10 * 60);
        QCOMPARE(post(action == "pause" || action == "stop" ? "resume"
                      : action == "resume"                  ? "pause"
                                                            : "stop")
                     .status,
                 200);
        f->clock.advanceSeconds(elapsedSeconds - 30 * 60);

        const QString name = action == "start" ? QStringLiteral("startedAt") : QStringLiteral("occurredAt");
        query.replace(QLatin1String("{name}"), name);
        Json body = Json::object();
        if (action == "start")
            body["projectId"] = f->projectId(token).toStdString();
        const HttpResult answer = postWithQuery(action.constData(), query, body);
        const qint64 lastEvent = utcMs(6, 9, 30);
        const std::optional<TimeLogRecord> log = f->store().timeLogById(first);
        QVERIFY(log);

        if (expected == 0) {
            QCOMPARE(answer.status, 400);
            QVERIFY2(answer.message().startsWith(name), qPrintable(answer.message()));
            // Nothing moved: the application sends the call again without the time.
            QCOMPARE(log->status, action == "resume"  ? QStringLiteral("paused")
                                  : action == "start" ? QStringLiteral("stopped")
                                                      : QStringLiteral("running"));
            QCOMPARE(log->lastEventAt, lastEvent);
            QCOMPARE(f->store().timeLogsOf(log->userId, 0).size(), std::size_t(1));
            return;
        }

        QCOMPARE(answer.status, action == "start" ? 201 : 200);
        const qint64 startedAt = utcMs(6, 9, 0);
        constexpr qint64 earlierPause = 10 * 60 * 1000; // 09:20 to 09:30
        if (action == "pause") {
            QCOMPARE(log->status, QStringLiteral("paused"));
            QCOMPARE(log->pausedAt, std::optional<qint64>(expected));
            QCOMPARE(log->trackedMs(f->clock.nowMs()), expected - startedAt - earlierPause);
        } else if (action == "resume") {
            QCOMPARE(log->status, QStringLiteral("running"));
            QVERIFY(!log->pausedAt);
            QCOMPARE(log->pausedMs, expected - lastEvent);
            QCOMPARE(log->trackedMs(f->clock.nowMs()), f->clock.nowMs() - startedAt - (expected - lastEvent));
        } else if (action == "stop") {
            QCOMPARE(log->status, QStringLiteral("stopped"));
            QCOMPARE(log->endedAt, std::optional<qint64>(expected));
            QCOMPARE(log->pausedMs, earlierPause);
            QCOMPARE(jsonText(answer.data()["timeLog"]["endedAt"]), isoUtc(expected));
            QCOMPARE(answer.data()["timeLog"]["trackedSeconds"].get<qint64>(),
                     (expected - startedAt - earlierPause) / 1000);
        } else {
            const std::optional<TimeLogRecord> started = openLog();
            QVERIFY(started);
            QVERIFY(started->id != first);
            QCOMPARE(started->startedAt, expected);
            QCOMPARE(jsonText(answer.data()["timeLog"]["startedAt"]), isoUtc(expected));
            QCOMPARE(answer.data()["timeLog"]["trackedSeconds"].get<qint64>(),
                     (f->clock.nowMs() - expected) / 1000);
            // The one before keeps its end.
            QCOMPARE(log->endedAt, std::optional<qint64>(lastEvent));
        }
    }

    void latePauseAndResumeCountTheRealPause_data() {
        QTest::addColumn<QString>("pauseQuery");
        QTest::addColumn<bool>("resumes");
        QTest::addColumn<QString>("resumeQuery");
        QTest::addColumn<QString>("stopQuery");
        QTest::addColumn<qint64>("trackedSeconds");
        QTest::addColumn<QString>("endedAt");
        // Started at 09:00; every call reaches the server at 10:30.
        QTest::newRow("paused late, resumed on arrival")
            << QStringLiteral("occurredAt=2024-05-06T09:40:00Z") << true << QString() << QString()
            << qint64(40 * 60) << QStringLiteral("2024-05-06T10:30:00.000Z");
        QTest::newRow("all late") << QStringLiteral("occurredAt=2024-05-06T09:40:00Z") << true
                                  << QStringLiteral("occurredAt=2024-05-06T09:50:00Z")
                                  << QStringLiteral("occurredAt=2024-05-06T09:55:00Z") << qint64(45 * 60)
                                  << QStringLiteral("2024-05-06T09:55:00.000Z");
        QTest::newRow("stopped late while paused")
            << QStringLiteral("occurredAt=2024-05-06T09:40:00Z") << false << QString()
            << QStringLiteral("occurredAt=2024-05-06T10:10:00Z") << qint64(40 * 60)
            << QStringLiteral("2024-05-06T10:10:00.000Z");
        QTest::newRow("stopped late before the pause")
            << QStringLiteral("occurredAt=2024-05-06T09:40:00Z") << false << QString()
            << QStringLiteral("occurredAt=2024-05-06T09:10:00Z") << qint64(40 * 60)
            << QStringLiteral("2024-05-06T09:40:00.000Z");
    }
    void latePauseAndResumeCountTheRealPause() {
        QFETCH(QString, pauseQuery);
        QFETCH(bool, resumes);
        QFETCH(QString, resumeQuery);
        QFETCH(QString, stopQuery);
        QFETCH(qint64, trackedSeconds);
        QFETCH(QString, endedAt);

        const QString id = start();
        QVERIFY(!id.isEmpty());
        f->clock.advanceSeconds(90 * 60);
        QCOMPARE(postWithQuery("pause", pauseQuery).status, 200);
        if (resumes)
            QCOMPARE(postWithQuery("resume", resumeQuery).status, 200);
        const HttpResult stopped = postWithQuery("stop", stopQuery);
        QCOMPARE(stopped.status, 200);
        QCOMPARE(stopped.data()["timeLog"]["trackedSeconds"].get<qint64>(), trackedSeconds);
        QCOMPARE(jsonText(stopped.data()["timeLog"]["endedAt"]), endedAt);
        const std::optional<TimeLogRecord> log = f->store().timeLogById(id);
        QCOMPARE(log->trackedMs(f->clock.nowMs()) / 1000, trackedSeconds);
        QCOMPARE(log->startedAt, utcMs(6, 9, 0));
        // The project figures count the same time.
        const Json project = f->get(QStringLiteral("/api/v1/me/projects"), token).data()["projects"][0];
        QCOMPARE(project["todayHours"].get<double>(), std::round(trackedSeconds / 36.0) / 100.0);
    }

    void timeLogsOfAnEarlierServerTakeLateCalls() {
        const QString id = start();
        f->clock.advanceSeconds(30 * 60);
        QCOMPARE(post("pause").status, 200);
        QVERIFY(f->rewindDatabase());
        QVERIFY(f->start());

        // That server did not note the latest event: the pause at 09:30 stands in for it.
        f->clock.advanceSeconds(30 * 60);
        QCOMPARE(postWithQuery("resume", QStringLiteral("occurredAt=2024-05-06T09:10:00Z")).status, 200);
        std::optional<TimeLogRecord> log = f->store().timeLogById(id);
        QCOMPARE(log->pausedMs, qint64(0));
        QCOMPARE(log->lastEventAt, utcMs(6, 9, 30));
        QCOMPARE(postWithQuery("stop", QStringLiteral("occurredAt=2024-05-06T09:45:00Z")).status, 200);
        log = f->store().timeLogById(id);
        QCOMPARE(log->endedAt, std::optional<qint64>(utcMs(6, 9, 45)));
        QCOMPARE(log->trackedMs(f->clock.nowMs()), 45 * 60 * 1000);
        // Uploads with a key work on the upgraded database too.
        QCOMPARE(upload("activities", id, QByteArray("upload-1")).status, 201);
        QCOMPARE(upload("activities", id, QByteArray("upload-1")).header("Idempotent-Replayed"),
                 QByteArray("true"));
        QCOMPARE(storedUploads("activities", id), 1);
    }

    void timerCallsNeedARunningTimer_data() {
        QTest::addColumn<QByteArray>("action");
        QTest::newRow("pause") << QByteArray("pause");
        QTest::newRow("resume") << QByteArray("resume");
        QTest::newRow("stop") << QByteArray("stop");
    }
    void timerCallsNeedARunningTimer() {
        QFETCH(QByteArray, action);
        HttpResult answer = post(action.constData());
        QCOMPARE(answer.status, 409);
        QCOMPARE(answer.message(), QStringLiteral("You have no running timer"));
        QVERIFY(!start().isEmpty());
        QCOMPARE(post("stop").status, 200);
        QCOMPARE(post(action.constData()).status, 409);
    }

    void submitTakesAStoppedTimeLog() {
        const QString id = start();
        HttpResult answer = post("submit", submitBody(id));
        QCOMPARE(answer.status, 409);
        QCOMPARE(answer.message(), QStringLiteral("Stop the timer before you submit the time log"));
        QCOMPARE(post("stop").status, 200);

        // A stopped time log still takes what the application sends late.
        QCOMPARE(f->uploadScreenshot(token, id, ServerFixture::png()).status, 201);
        QCOMPARE(sendActivities(id, Json::array({sample("2024-05-06T09:00:00Z", "2024-05-06T09:10:00Z", 5)}))
                     .status,
                 201);

        answer = post("submit", submitBody(id));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.message(), QStringLiteral("Timesheet submitted"));
        QCOMPARE(post("submit", submitBody(id)).status, 409);
        QCOMPARE(f->uploadScreenshot(token, id, ServerFixture::png()).status, 409);
        QCOMPARE(sendActivities(id, Json::array()).status, 409);
    }

    void theProfileCarriesTheScreenshotSettings() {
        Json data = profile();
        QCOMPARE(jsonText(data["firstName"]), QStringLiteral("Demo"));
        QCOMPARE(jsonText(data["lastName"]), QStringLiteral("User"));
        QCOMPARE(jsonText(data["email"]), QStringLiteral("demo@velmora.test"));
        QCOMPARE(jsonText(data["role"]), QStringLiteral("employee"));
        QCOMPARE(jsonText(data["screenshotsPerTenMinutes"]), QStringLiteral("3"));
        QCOMPARE(jsonText(data["screenshotIntervalMinutes"]), QStringLiteral("10"));
        QVERIFY(data["notificationSettings"].is_object());

        const QStringList changed = admin::setUser(f->options.dataDir, QStringLiteral("demo"),
                                                   {QStringLiteral("screenshotsPerTenMinutes=20"),
                                                    QStringLiteral("screenshotIntervalMinutes=none")});
        QCOMPARE(changed.size(), 2);
        data = profile();
        QCOMPARE(jsonText(data["screenshotsPerTenMinutes"]), QStringLiteral("20"));
        QVERIFY(data["screenshotIntervalMinutes"].is_null());

        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 admin::setUser(f->options.dataDir, QStringLiteral("demo"),
                                                {QStringLiteral("screenshotsPerTenMinutes=0")}));
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            admin::setUser(f->options.dataDir, QStringLiteral("demo"), {QStringLiteral("role=admin")}));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 admin::setUser(f->options.dataDir, QStringLiteral("nobody"),
                                                {QStringLiteral("screenshotsPerTenMinutes=2")}));
        QCOMPARE(jsonText(profile()["screenshotsPerTenMinutes"]), QStringLiteral("20"));
    }

    void projectsCountTrackedTime() {
        const QString id = start(0);
        f->clock.advanceSeconds(90 * 60);
        QCOMPARE(sendActivities(id, Json::array({sample("2024-05-06T09:00:00Z", "2024-05-06T09:10:00Z", 40),
                                                 sample("2024-05-06T09:10:00Z", "2024-05-06T09:20:00Z", 60)}))
                     .status,
                 201);
        QCOMPARE(post("stop").status, 200);

        const Json projects = f->get(QStringLiteral("/api/v1/me/projects"), token).data()["projects"];
        QCOMPARE(projects.size(), std::size_t(3));
        const Json tracked = projects[0];
        QCOMPARE(tracked["todayHours"].get<double>(), 1.5);
        QCOMPARE(jsonText(tracked["todayHoursFormatted"]), QStringLiteral("1h 30m"));
        QCOMPARE(tracked["weekHours"].get<double>(), 1.5);
        QCOMPARE(jsonText(tracked["weekHoursFormatted"]), QStringLiteral("1h 30m"));
        QCOMPARE(jsonText(tracked["productivityPercent"]), QStringLiteral("50"));
        QCOMPARE(jsonText(tracked["status"]), QStringLiteral("active"));
        QVERIFY(tracked["description"].is_string());
        const Json idle = projects[1];
        QCOMPARE(idle["todayHours"].get<double>(), 0.0);
        QCOMPARE(jsonText(idle["todayHoursFormatted"]), QStringLiteral("0h 00m"));
        QVERIFY(idle["productivityPercent"].is_null());
    }

    void activitiesAreKeptAsSent() {
        const QString id = start();
        Json full = Json::object();
        full["windowStart"] = "2024-05-06T09:00:00.123456Z";
        full["windowEnd"] = "2024-05-06T09:10:00.000Z";
        full["activeApp"] = "Code";
        full["activeWindowTitle"] = "main.cpp - velmora";
        full["activeUrl"] = "https://example.com/a?b=c";
        full["keyboardStrokes"] = 120;
        full["mouseClicks"] = 14;
        full["mouseScrolls"] = 7;
        full["mouseMovements"] = 300;
        full["activityPercent"] = 77;
        Json minimal = Json::object();
        minimal["windowStart"] = "2024-05-06T09:10:00.000Z";
        minimal["windowEnd"] = "2024-05-06T09:20:00.000Z";

        const HttpResult answer = sendActivities(id, Json::array({full, minimal}));
        QCOMPARE(answer.status, 201);
        QCOMPARE(jsonText(answer.data()["stored"]), QStringLiteral("2"));

        const std::vector<ActivityRecord> stored = f->store().activitiesOf(id);
        QCOMPARE(stored.size(), std::size_t(2));
        QCOMPARE(stored[0].windowStart,
                 QDateTime(QDate(2024, 5, 6), QTime(9, 0, 0, 123), Qt::UTC).toMSecsSinceEpoch());
        QCOMPARE(stored[0].activeApp, QStringLiteral("Code"));
        QCOMPARE(stored[0].activeWindowTitle, QStringLiteral("main.cpp - velmora"));
        QCOMPARE(stored[0].activeUrl, QStringLiteral("https://example.com/a?b=c"));
        QCOMPARE(stored[0].keyboardStrokes, 120LL);
        QCOMPARE(stored[0].mouseClicks, 14LL);
        QCOMPARE(stored[0].mouseScrolls, 7LL);
        QCOMPARE(stored[0].mouseMovements, 300LL);
        QCOMPARE(stored[0].activityPercent, 77LL);
        QVERIFY(stored[1].activeApp.isEmpty());
        QCOMPARE(stored[1].keyboardStrokes, 0LL);
        QCOMPARE(stored[1].activityPercent, 0LL);

        QCOMPARE(jsonText(sendActivities(id, Json::array()).data()["stored"]), QStringLiteral("0"));
    }

    void screenshotsAreKeptUnderTheServersName() {
        const QString id = start();
        const QByteArray image = ServerFixture::png();
        const HttpResult answer =
            f->uploadScreenshot(token, id, image, "screen_0.png", "2024-05-06 11:00:00.250123");
        QCOMPARE(answer.status, 201);
        const QString shotId = QString::fromStdString(answer.data()["screenshot"]["id"]);
        QVERIFY(!normalizedId(shotId).isEmpty());

        const QString path =
            f->options.dataDir + QStringLiteral("/screenshots/") + shotId + QStringLiteral(".png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), image);
        QCOMPARE((QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)).toInt(),
                 0);

        const std::optional<ScreenshotRecord> stored = f->store().screenshotById(shotId);
        QVERIFY(stored);
        QCOMPARE(stored->timeLogId, id);
        QCOMPARE(stored->capturedAt, QStringLiteral("2024-05-06 11:00:00.250123"));
        QCOMPARE(stored->activeApp, QStringLiteral("Code"));
        QCOMPARE(stored->timezone, QStringLiteral("Europe/Berlin"));
        QCOMPARE(stored->sizeBytes, qint64(image.size()));
    }

    void anUploadSentAgainWithItsKeyIsStoredOnce_data() { addUploadRows(); }
    void anUploadSentAgainWithItsKeyIsStoredOnce() {
        QFETCH(QByteArray, endpoint);
        const QString id = start();
        const HttpResult first = upload(endpoint, id, QByteArray("upload-1"));
        QCOMPARE(first.status, 201);
        QVERIFY(first.header("Idempotent-Replayed").isEmpty());
        // The answer was lost on the way; the application sends the upload again a little later.
        f->clock.advanceSeconds(90);
        const HttpResult again = upload(endpoint, id, QByteArray("upload-1"));
        QCOMPARE(again.status, first.status);
        QCOMPARE(again.body, first.body);
        QCOMPARE(again.header("Idempotent-Replayed"), QByteArray("true"));
        QCOMPARE(storedUploads(endpoint, id), 1);

        // Another key is another upload; without a key every upload is stored, as before.
        const HttpResult other = upload(endpoint, id, QByteArray("upload-2"));
        QCOMPARE(other.status, 201);
        QVERIFY(other.body != first.body);
        QCOMPARE(storedUploads(endpoint, id), 2);
        QCOMPARE(upload(endpoint, id, std::nullopt).status, 201);
        QCOMPARE(upload(endpoint, id, std::nullopt).status, 201);
        QCOMPARE(storedUploads(endpoint, id), 4);
        QCOMPARE(QDir(f->options.dataDir + QStringLiteral("/screenshots")).entryList(QDir::Files).size(),
                 endpoint == "screenshots" ? 4 : 0);
    }

    void idempotencyKeysAreChecked_data() {
        QTest::addColumn<QByteArray>("endpoint");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("status");
        const struct {
            const char *name;
            QByteArray key;
            int status;
        } keys[] = {
            {"one character", "a", 201},
            {"128 characters", QByteArray(128, 'k'), 201},
            {"every kind of character allowed", "AZaz09-_.:", 201},
            {"a UUID", "3b6f1c8e-9a57-4c1d-8f0e-2d7b5a4c3e21", 201},
            {"empty", QByteArray(""), 400},
            {"129 characters", QByteArray(129, 'k'), 400},
            {"a blank inside", "upload 1", 400},
            {"a slash", "upload/1", 400},
            {"two keys joined", "upload-1, upload-2", 400},
            {"a quote", "upload\"1", 400},
            {"not ASCII", "schl\xc3\xbcssel", 400},
        };
        for (const char *endpoint : {"screenshots", "activities"})
            for (const auto &k : keys)
                QTest::addRow("%s: %s", endpoint, k.name) << QByteArray(endpoint) << k.key << k.status;
    }
    void idempotencyKeysAreChecked() {
        QFETCH(QByteArray, endpoint);
        QFETCH(QByteArray, key);
        QFETCH(int, status);
        const QString id = start();
        const HttpResult answer = upload(endpoint, id, key);
        QCOMPARE(answer.status, status);
        if (status == 400) {
            QCOMPARE(answer.message(), QStringLiteral("Idempotency-Key must be 1 to 128 characters of A-Z, "
                                                      "a-z, 0-9 and - _ . :"));
            QCOMPARE(storedUploads(endpoint, id), 0);
        } else {
            QCOMPARE(upload(endpoint, id, key).body, answer.body);
            QCOMPARE(storedUploads(endpoint, id), 1);
        }
    }

    void aKeyOnAnotherEndpointIsRefused_data() {
        QTest::addColumn<QByteArray>("endpoint");
        QTest::addColumn<QByteArray>("other");
        QTest::newRow("screenshot, then activity") << QByteArray("screenshots") << QByteArray("activities");
        QTest::newRow("activity, then screenshot") << QByteArray("activities") << QByteArray("screenshots");
    }
    void aKeyOnAnotherEndpointIsRefused() {
        QFETCH(QByteArray, endpoint);
        QFETCH(QByteArray, other);
        const QString id = start();
        QCOMPARE(upload(endpoint, id, QByteArray("upload-1")).status, 201);
        const HttpResult refused = upload(other, id, QByteArray("upload-1"));
        QCOMPARE(refused.status, 422);
        QCOMPARE(refused.message(),
                 QStringLiteral("This Idempotency-Key was already used for another endpoint"));
        QCOMPARE(storedUploads(other, id), 0);
        QCOMPARE(storedUploads(endpoint, id), 1);
    }

    void keysAreEachUsersOwn_data() { addUploadRows(); }
    void keysAreEachUsersOwn() {
        QFETCH(QByteArray, endpoint);
        const QString demoLog = start();
        const HttpResult demos = upload(endpoint, demoLog, QByteArray("upload-1"));
        QCOMPARE(demos.status, 201);
        const QString erinsToken = signInErin();
        QVERIFY(!erinsToken.isEmpty());
        const HttpResult started =
            f->startTimer(erinsToken, QStringLiteral("1f0e0d0c-0b0a-4908-8706-050403020100"));
        const QString erinsLog = QString::fromStdString(started.data()["timeLog"]["id"]);
        const HttpResult erins = upload(endpoint, erinsLog, QByteArray("upload-1"), true, erinsToken);
        QCOMPARE(erins.status, 201);
        QVERIFY(erins.header("Idempotent-Replayed").isEmpty());
        QCOMPARE(storedUploads(endpoint, erinsLog), 1);
        QCOMPARE(storedUploads(endpoint, demoLog), 1);
    }

    void refusedUploadsAreNotRemembered_data() { addUploadRows(); }
    void refusedUploadsAreNotRemembered() {
        QFETCH(QByteArray, endpoint);
        const QString id = start();
        QCOMPARE(upload(endpoint, id, QByteArray("upload-1"), false).status, 400);
        const HttpResult stored = upload(endpoint, id, QByteArray("upload-1"));
        QCOMPARE(stored.status, 201);
        QCOMPARE(upload(endpoint, id, QByteArray("upload-1")).body, stored.body);
        QCOMPARE(storedUploads(endpoint, id), 1);
    }

    void keysOutliveARestart_data() { addUploadRows(); }
    void keysOutliveARestart() {
        QFETCH(QByteArray, endpoint);
        const QString id = start();
        const HttpResult first = upload(endpoint, id, QByteArray("upload-1"));
        QCOMPARE(first.status, 201);
        QVERIFY(f->start());
        const HttpResult again = upload(endpoint, id, QByteArray("upload-1"));
        QCOMPARE(again.status, 201);
        QCOMPARE(again.body, first.body);
        QCOMPARE(storedUploads(endpoint, id), 1);
    }

    void keysAreKeptForAWeek_data() { addUploadRows(); }
    void keysAreKeptForAWeek() {
        QFETCH(QByteArray, endpoint);
        const QString id = start();
        const HttpResult first = upload(endpoint, id, QByteArray("upload-1"));
        f->clock.advanceSeconds(7 * 24 * 3600 - 60);
        f->server->core().pruneExpired();
        QCOMPARE(upload(endpoint, id, QByteArray("upload-1")).body, first.body);
        QCOMPARE(storedUploads(endpoint, id), 1);

        // Past the week the key is forgotten: the same key is a new upload.
        f->clock.advanceSeconds(120);
        f->server->core().pruneExpired();
        const HttpResult late = upload(endpoint, id, QByteArray("upload-1"));
        QCOMPARE(late.status, 201);
        QVERIFY(late.body != first.body);
        QCOMPARE(storedUploads(endpoint, id), 2);
    }

    void usersSeeOnlyTheirOwnTimeLogs() {
        const QString demoLog = start();
        QVERIFY(!demoLog.isEmpty());
        const QString demoProject = f->projectId(token, 1);

        const QString erinsToken = signInErin();
        QVERIFY(!erinsToken.isEmpty());
        QCOMPARE(jsonText(f->get(QStringLiteral("/api/v1/users/me"), erinsToken).data()["firstName"]),
                 QStringLiteral("Erin"));

        const Json projects = f->get(QStringLiteral("/api/v1/me/projects"), erinsToken).data()["projects"];
        QCOMPARE(projects.size(), std::size_t(1));
        QCOMPARE(f->startTimer(erinsToken, demoProject).status, 404);
        QCOMPARE(
            f->postJson(QStringLiteral("/api/v1/me/tracking/submit"), submitBody(demoLog), erinsToken).status,
            404);
        Json activities = submitBody(demoLog);
        activities["activities"] = Json::array();
        QCOMPARE(f->postJson(QStringLiteral("/api/v1/me/tracking/activities"), activities, erinsToken).status,
                 404);
        QCOMPARE(f->uploadScreenshot(erinsToken, demoLog, ServerFixture::png()).status, 404);
        // Demo's running timer is not Erin's.
        QCOMPARE(f->postJson(QStringLiteral("/api/v1/me/tracking/stop"), Json::object(), erinsToken).status,
                 409);
        QCOMPARE(f->startTimer(erinsToken, QString::fromStdString(projects[0]["id"])).status, 201);
        QCOMPARE(post("stop").status, 200);
    }
};

QTEST_GUILESS_MAIN(TestServerTracking)
#include "tst_server_tracking.moc"
