#include "core/api/api_utils/app_exception.h"
#include "core/api/tracking_api/tracking_api.h"

#include "endpoint_server_fixture.h"
#include "log_capture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

using namespace velmora;
using json = nlohmann::ordered_json;
using Request = TestHttpServer::Request;

namespace {
const QByteArray statusBody = R"({"success":true,"statusCode":200,"message":"ok"})";
const QByteArray startBody =
    R"({"success":true,"data":{"message":"Timer started","timeLog":{"id":"tl-1","startedAt":"2024-05-01T07:30:00.250Z","project":{"id":"proj-1","name":"Design"},"status":"running"}},"timestamp":"2024-05-01T07:30:00.300Z"})";

ActivitySample sample(std::int64_t keys, const QString &app) {
    ActivitySample s;
    s.windowStart = DateTime::fromSecondsSinceEpoch(1714548600, true);
    s.windowEnd = DateTime::fromSecondsSinceEpoch(1714549200, true);
    s.activeApp = app;
    s.keyboardStrokes = keys;
    s.mouseClicks = 3;
    s.mouseScrolls = 4;
    s.mouseMovements = 5;
    s.activityPercent = 42;
    return s;
}

std::vector<ActivitySample> samples(const QString &which) {
    if (which == "one")
        return {sample(10, "Code")};
    if (which == "two")
        return {sample(10, "Code"), sample(20, "Firefox")};
    return {};
}

QByteArray activitiesBody(const std::vector<ActivitySample> &list) {
    json activities = json::array();
    for (const auto &s : list)
        activities.push_back(s.toJson());
    json body = json::object();
    body["timeLogId"] = "tl-1";
    body["activities"] = activities;
    return QByteArray::fromStdString(body.dump());
}

// One part of a multipart/form-data body as it arrived.
struct FormPart {
    QByteArray name;
    std::optional<QByteArray> fileName;
    QByteArray contentType;
    QByteArray body;
};

QByteArray dispositionParam(const QByteArray &disposition, const QByteArray &param) {
    const QByteArray key = "; " + param + "=\"";
    const qsizetype at = disposition.indexOf(key);
    if (at < 0)
        return {};
    const qsizetype start = at + key.size();
    return disposition.mid(start, disposition.indexOf('"', start) - start);
}

QList<FormPart> formParts(const Request &request) {
    const QByteArray type = request.header("content-type");
    const QByteArray boundary = type.mid(type.indexOf("boundary=") + 9);
    const QByteArray delimiter = "--" + boundary;
    const QByteArray &body = request.body;
    QList<FormPart> parts;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // the line end after the delimiter
        const qsizetype end = body.indexOf("\r\n" + delimiter, pos);
        if (end < 0)
            break;
        const QByteArray chunk = body.mid(pos, end - pos);
        const qsizetype headerEnd = chunk.indexOf("\r\n\r\n");
        FormPart part;
        for (const QByteArray &line : chunk.left(headerEnd).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            const QByteArray name = trimmed.left(colon).toLower();
            const QByteArray value = trimmed.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                part.name = dispositionParam(value, "name");
                if (value.contains("; filename=\""))
                    part.fileName = dispositionParam(value, "filename");
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        part.body = chunk.mid(headerEnd + 4);
        parts.append(part);
        pos = end + 2;
    }
    return parts;
}

// "name=value" for fields, "name" for files, in the order sent.
QStringList partSummary(const QList<FormPart> &parts) {
    QStringList out;
    for (const auto &part : parts)
        out << (part.fileName ? QString::fromUtf8(part.name)
                              : QString::fromUtf8(part.name + "=" + part.body));
    return out;
}

std::optional<QString> optionalText(const QVariant &value) {
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}
} // namespace

class TestTrackingApi : public QObject {
    Q_OBJECT

    std::unique_ptr<EndpointServerFixture> fx;
    std::unique_ptr<TrackingApiImpl> tracking;
    std::unique_ptr<LogCapture> log;

    QString writeFile(const QString &relativePath, const QByteArray &bytes) {
        const QString path = fx->dir.filePath(relativePath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    ScreenshotUpload upload(const QString &file) const {
        return {.activeApp = QStringLiteral("Code"),
                .capturedAt = *DateTime::tryParse("2024-05-01T09:30:05.123"),
                .file = file,
                .timeLogId = QStringLiteral("tl-1"),
                .timezone = QStringLiteral("Europe/Berlin")};
    }

    // Runs one operation by its name; gives back the answer's "success".
    std::optional<bool> call(const QString &op, const QString &activities = {}) {
        if (op == "start")
            return awaitTask(tracking->start("proj-1")).success;
        if (op == "pause")
            return awaitTask(tracking->pause()).success;
        if (op == "resume")
            return awaitTask(tracking->resume()).success;
        if (op == "stop")
            return awaitTask(tracking->stop()).success;
        if (op == "submit")
            return awaitTask(tracking->submit("tl-1")).success;
        if (op == "submitActivities")
            return awaitTask(tracking->submitActivities(samples(activities), "tl-1")).success;
        if (op == "uploadScreenshot")
            return awaitTask(tracking->uploadScreenshot(upload(writeFile("shot.png", "png-bytes")))).success;
        throw std::logic_error("unknown operation");
    }

    static void verifyTokenHeaders(const Request &request) {
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer tok-endpoint-access"));
        QVERIFY(!request.headers.contains("requirestoken"));
    }

private slots:
    void init() {
        fx = std::make_unique<EndpointServerFixture>();
        QVERIFY(fx->start());
        tracking = std::make_unique<TrackingApiImpl>(*fx->api);
        log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        QVERIFY2(!log->all().contains(EndpointServerFixture::accessToken), "a log line holds the token");
        log.reset();
        tracking.reset();
        fx.reset();
    }

    void jsonRequests_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("activities");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("start") << "start"
                               << "" << QByteArray("/api/v1/me/tracking/start")
                               << QByteArray(R"({"projectId":"proj-1"})");
        QTest::newRow("pause") << "pause"
                               << "" << QByteArray("/api/v1/me/tracking/pause") << QByteArray();
        QTest::newRow("resume") << "resume"
                                << "" << QByteArray("/api/v1/me/tracking/resume") << QByteArray();
        QTest::newRow("stop") << "stop"
                              << "" << QByteArray("/api/v1/me/tracking/stop") << QByteArray();
        QTest::newRow("submit") << "submit"
                                << "" << QByteArray("/api/v1/me/tracking/submit")
                                << QByteArray(R"({"timeLogId":"tl-1"})");
        QTest::newRow("activities, one sample")
            << "submitActivities"
            << "one" << QByteArray("/api/v1/me/tracking/activities") << activitiesBody(samples("one"));
        QTest::newRow("activities, two samples in order")
            << "submitActivities"
            << "two" << QByteArray("/api/v1/me/tracking/activities") << activitiesBody(samples("two"));
        QTest::newRow("activities, none") << "submitActivities"
                                          << "none" << QByteArray("/api/v1/me/tracking/activities")
                                          << QByteArray(R"({"timeLogId":"tl-1","activities":[]})");
    }

    void jsonRequests() {
        QFETCH(QString, op);
        QFETCH(QString, activities);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        fx->server.enqueue(EndpointServerFixture::answer(200, op == "start" ? startBody : statusBody));

        QCOMPARE(call(op, activities), std::optional<bool>(true));

        QCOMPARE(fx->server.receivedCount(), 1);
        const Request sent = fx->server.received().at(0);
        verifyTokenHeaders(sent);
        QCOMPARE(sent.path(), path);
        QCOMPARE(sent.header("accept"), QByteArray("application/json"));
        QCOMPARE(sent.header("content-type"), QByteArray("application/json"));
        QCOMPARE(sent.body, body);
    }

    void activitiesCarrySampleForm() {
        // The samples travel in their own JSON form: window in UTC, counts as integers.
        fx->server.enqueue(EndpointServerFixture::answer(200, statusBody));
        awaitTask(tracking->submitActivities(samples("two"), "tl-1"));
        const json body = json::parse(fx->server.received().at(0).body.toStdString());
        QCOMPARE(body.size(), std::size_t(2));
        QCOMPARE(body.begin().key(), std::string("timeLogId"));
        const json &list = body.at("activities");
        QCOMPARE(list.size(), std::size_t(2));
        QCOMPARE(list[0].at("keyboardStrokes").get<std::int64_t>(), std::int64_t(10));
        QCOMPARE(list[1].at("keyboardStrokes").get<std::int64_t>(), std::int64_t(20));
        QCOMPARE(list[1].at("activeApp").get<std::string>(), std::string("Firefox"));
        QVERIFY(QString::fromStdString(list[0].at("windowStart").get<std::string>()).endsWith('Z'));
    }

    void startDecodesTimeLog() {
        fx->server.enqueue(EndpointServerFixture::answer(201, startBody));
        const TrackingStartModel model = awaitTask(tracking->start("proj-1"));
        QVERIFY(model.data && model.data->timeLog);
        const TimeLog &timeLog = *model.data->timeLog;
        QCOMPARE(timeLog.id, std::optional<QString>("tl-1"));
        QVERIFY(timeLog.startedAt);
        QVERIFY(timeLog.startedAt->isUtc());
        QCOMPARE(timeLog.startedAt->millisecondsSinceEpoch(), std::int64_t(1714548600250));
        QCOMPARE(timeLog.project->name, std::optional<QString>("Design"));
    }

    void failuresReachCaller_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The exception's text form; empty for a decoding error, which is not an AppException.
        QTest::addColumn<QString>("text");
        QTest::newRow("start refused while a timer runs")
            << "start" << 409
            << QByteArray(R"json({"success":false,"message":"You already have a running timer (tl-9)"})json")
            << "Opss: You already have a running timer (tl-9)!";
        QTest::newRow("start, timestamp not a date")
            << "start" << 200 << QByteArray(R"({"success":true,"data":null,"timestamp":"yesterday"})") << "";
        QTest::newRow("pause, bad request")
            << "pause" << 400 << QByteArray(R"({"message":"No running timer"})") << "No running timer";
        QTest::newRow("stop, answer not JSON") << "stop" << 200 << QByteArray("stopped") << "";
        QTest::newRow("submit, success of the wrong kind")
            << "submit" << 200 << QByteArray(R"({"success":"yes"})") << "";
        QTest::newRow("activities, server error")
            << "submitActivities" << 500 << QByteArray(R"({"message":"Database down"})") << "Database down";
        QTest::newRow("screenshot, server error")
            << "uploadScreenshot" << 500 << QByteArray(R"({"message":"Storage full"})") << "Storage full";
    }

    void failuresReachCaller() {
        QFETCH(QString, op);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        fx->server.enqueue(EndpointServerFixture::answer(status, body));
        try {
            call(op, "one");
            QFAIL("expected a failure");
        } catch (const AppException &e) {
            QVERIFY2(!text.isEmpty(), "a decoding error was expected");
            QCOMPARE(e.toString(), text);
        } catch (const std::exception &e) {
            QVERIFY2(text.isEmpty(), e.what());
        }
        QCOMPARE(fx->server.receivedCount(), 1);
    }

    void uploadParts_data() {
        QTest::addColumn<QVariant>("activeApp"); // invalid: absent
        QTest::addColumn<QVariant>("zone");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("everything") << QVariant("Code") << QVariant("Europe/Berlin")
                                    << QStringList{"timeLogId=tl-1", "capturedAt=2024-05-01 09:30:05.123",
                                                   "activeApp=Code", "timezone=Europe/Berlin", "file"};
        QTest::newRow("empty app, no time zone")
            << QVariant("") << QVariant()
            << QStringList{"timeLogId=tl-1", "capturedAt=2024-05-01 09:30:05.123", "file"};
        QTest::newRow("no app, empty time zone")
            << QVariant() << QVariant("")
            << QStringList{"timeLogId=tl-1", "capturedAt=2024-05-01 09:30:05.123", "file"};
        QTest::newRow("time zone only") << QVariant() << QVariant("Asia/Kolkata")
                                        << QStringList{"timeLogId=tl-1", "capturedAt=2024-05-01 09:30:05.123",
                                                       "timezone=Asia/Kolkata", "file"};
        QTest::newRow("app only") << QVariant("Slack") << QVariant()
                                  << QStringList{"timeLogId=tl-1", "capturedAt=2024-05-01 09:30:05.123",
                                                 "activeApp=Slack", "file"};
    }

    void uploadParts() {
        QFETCH(QVariant, activeApp);
        QFETCH(QVariant, zone);
        QFETCH(QStringList, parts);
        const QByteArray image = "\x89PNG\r\n\x1a\nnot really an image";
        const QString path = writeFile("shots/shot_0.png", image);
        QVERIFY(!path.isEmpty());
        ScreenshotUpload request = upload(path);
        request.activeApp = optionalText(activeApp);
        request.timezone = optionalText(zone);
        fx->server.enqueue(EndpointServerFixture::answer(200, statusBody));

        QCOMPARE(awaitTask(tracking->uploadScreenshot(request)).success, std::optional<bool>(true));

        QCOMPARE(fx->server.receivedCount(), 1);
        const Request sent = fx->server.received().at(0);
        verifyTokenHeaders(sent);
        QCOMPARE(sent.path(), QByteArray("/api/v1/me/tracking/screenshots"));
        QVERIFY(sent.header("content-type").startsWith("multipart/form-data; boundary="));
        QVERIFY(!sent.headers.contains("accept")); // no header map of its own
        const QList<FormPart> received = formParts(sent);
        QCOMPARE(partSummary(received), parts);
        const FormPart &file = received.last();
        QCOMPARE(file.fileName, std::optional<QByteArray>("shot_0.png"));
        QCOMPARE(file.contentType, QByteArray("image/png"));
        QCOMPARE(file.body, image);
        for (const auto &field : received.first(received.size() - 1))
            QVERIFY(!field.fileName);
    }

    void uploadCapturedAtForm_data() {
        QTest::addColumn<QString>("capturedAt");
        QTest::addColumn<QString>("expected");
        QTest::newRow("milliseconds") << "2024-05-01T09:30:05.123"
                                      << "2024-05-01 09:30:05.123";
        QTest::newRow("whole second") << "2024-05-01T09:30:05"
                                      << "2024-05-01 09:30:05.000";
        QTest::newRow("microseconds") << "2024-05-01T09:30:05.123456"
                                      << "2024-05-01 09:30:05.123456";
        QTest::newRow("microseconds only") << "2024-12-31T23:59:59.000007"
                                           << "2024-12-31 23:59:59.000007";
        // A UTC reading is sent as the local wall-clock time of the same instant.
        const QString local =
            QDateTime::fromMSecsSinceEpoch(1714548600250, Qt::LocalTime).toString("yyyy-MM-dd HH:mm:ss.zzz");
        QTest::newRow("UTC instant") << "2024-05-01T07:30:00.250Z" << local;
    }

    void uploadCapturedAtForm() {
        QFETCH(QString, capturedAt);
        QFETCH(QString, expected);
        ScreenshotUpload request = upload(writeFile("shot.png", "png"));
        request.capturedAt = *DateTime::tryParse(capturedAt);
        fx->server.enqueue(EndpointServerFixture::answer(200, statusBody));
        awaitTask(tracking->uploadScreenshot(request));
        const QList<FormPart> parts = formParts(fx->server.received().at(0));
        QCOMPARE(parts.at(1).name, QByteArray("capturedAt"));
        QCOMPARE(QString::fromUtf8(parts.at(1).body), expected);
    }

    void uploadFileNameAndType_data() {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("png") << "a/b/screen_1714548600_0.png" << QByteArray("screen_1714548600_0.png")
                             << QByteArray("image/png");
        QTest::newRow("upper-case extension")
            << "SHOT.PNG" << QByteArray("SHOT.PNG") << QByteArray("image/png");
        QTest::newRow("jpeg") << "shot.jpg" << QByteArray("shot.jpg") << QByteArray("image/jpeg");
        QTest::newRow("blank in the name")
            << "my shots/shot 1.png" << QByteArray("shot 1.png") << QByteArray("image/png");
        QTest::newRow("no extension")
            << "capture" << QByteArray("capture") << QByteArray("application/octet-stream");
        QTest::newRow("unknown extension")
            << "shot.qqz" << QByteArray("shot.qqz") << QByteArray("application/octet-stream");
    }

    void uploadFileNameAndType() {
        QFETCH(QString, relativePath);
        QFETCH(QByteArray, fileName);
        QFETCH(QByteArray, contentType);
        const QString path = writeFile(relativePath, "bytes");
        QVERIFY(!path.isEmpty());
        fx->server.enqueue(EndpointServerFixture::answer(200, statusBody));
        awaitTask(tracking->uploadScreenshot(upload(path)));
        const FormPart file = formParts(fx->server.received().at(0)).last();
        QCOMPARE(file.name, QByteArray("file"));
        QCOMPARE(file.fileName, std::optional<QByteArray>(fileName));
        QCOMPARE(file.contentType, contentType);
    }

    void uploadSendsFileBytesUnchanged() {
        // Binary content with line ends and dashes that could be mistaken for a boundary.
        QByteArray image(600 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(7);
        for (auto &byte : image)
            byte = char(generator.bounded(256));
        image.replace(1000, 8, "\r\n--\r\n--");
        const QString path = writeFile("big.png", image);
        QVERIFY(!path.isEmpty());
        fx->server.enqueue(EndpointServerFixture::answer(200, statusBody));
        awaitTask(tracking->uploadScreenshot(upload(path)));
        QCOMPARE(formParts(fx->server.received().at(0)).last().body, image);
    }

    void uploadLogLine() {
        fx->server.enqueue(EndpointServerFixture::answer(200, statusBody));
        awaitTask(tracking->uploadScreenshot(upload(writeFile("shot.png", "png"))));
        QList<LogCapture::Line> lines;
        for (const auto &line : log->lines())
            if (line.message.startsWith("FORMDATA FOR SCREENSHOT UPLOAD: "))
                lines << line;
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].category, QString("default")); // no source name
        QCOMPARE(lines[0].message,
                 QString("FORMDATA FOR SCREENSHOT UPLOAD: [timeLogId: tl-1, capturedAt: 2024-05-01 "
                         "09:30:05.123, activeApp: Code, timezone: Europe/Berlin] and file: [file: shot.png "
                         "(image/png)]"));
    }

    void uploadMissingFileSendsNothing_data() {
        QTest::addColumn<QString>("relativePath");
        QTest::newRow("missing file") << "gone.png";
        QTest::newRow("a directory") << "shots";
    }

    void uploadMissingFileSendsNothing() {
        QFETCH(QString, relativePath);
        QDir(fx->dir.path()).mkpath("shots");
        fx->server.enqueue(EndpointServerFixture::answer(200, statusBody));
        bool failed = false;
        try {
            awaitTask(tracking->uploadScreenshot(upload(fx->dir.filePath(relativePath))));
        } catch (const std::exception &e) {
            failed = true;
            QVERIFY(QString::fromUtf8(e.what()).contains(relativePath));
        }
        QVERIFY(failed);
        QCOMPARE(fx->server.receivedCount(), 0);
        QVERIFY(!log->contains("FORMDATA FOR SCREENSHOT UPLOAD"));
    }

    void baseUrlWithTrailingSlash() {
        TrackingApiImpl api(*fx->api, fx->server.url("/"));
        fx->server.enqueue(EndpointServerFixture::answer(200, statusBody));
        awaitTask(api.stop());
        QCOMPARE(fx->server.received().at(0).target, QByteArray("/api/v1/me/tracking/stop"));
    }
};

QTEST_GUILESS_MAIN(TestTrackingApi)
#include "tst_tracking_api.moc"
