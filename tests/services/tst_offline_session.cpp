#include "services/offline_session.h"

#include "fake_clock.h"

#include <QTest>

#include <limits>
#include <nlohmann/json.hpp>

using namespace velmora;
using json = nlohmann::ordered_json;

namespace {
// 2024-05-01T07:30:00Z; Berlin is UTC+2 in May.
constexpr qint64 baseMicros = 1714548600000000;

DateTime local(qint64 micros) {
    return DateTime::fromMicrosecondsSinceEpoch(micros, false);
}

json parse(const char *text) {
    return json::parse(text);
}

ActivitySample fullSample() {
    ActivitySample sample;
    sample.windowStart = local(baseMicros + 123456);
    sample.windowEnd = local(baseMicros + 60 * 1000000 + 120000);
    sample.activeApp = "Code";
    sample.activeWindowTitle = "main.cpp — Velmora";
    sample.activeUrl = "https://example.com/a?b=c";
    sample.keyboardStrokes = 120;
    sample.mouseClicks = 14;
    sample.mouseScrolls = 3;
    sample.mouseMovements = 250;
    sample.activityPercent = 87;
    return sample;
}

OfflineScreenshot fullScreenshot() {
    OfflineScreenshot shot;
    shot.filePath = "/home/ana/.local/share/velmora/screenshots/shot_1_0.png";
    shot.capturedAt = local(baseMicros + 5);
    shot.activeApp = "Firefox";
    shot.timezone = "Europe/Berlin";
    shot.monitorIndex = 1;
    shot.monitorCount = 2;
    shot.uploaded = true;
    return shot;
}

OfflineSession fullSession() {
    OfflineSession session;
    session.localId = "local_1714548600123456";
    session.projectId = "p-42";
    session.projectName = "Café Relaunch";
    session.startedAt = local(baseMicros + 123456);
    session.endedAt = local(baseMicros + 3600 * qint64(1000000));
    // Above 2^53, where a detour through a double would change the value.
    session.elapsedSeconds = 9007199254740993;
    session.status = "syncing";
    session.serverTimeLogId = "tl-9";
    OfflineScreenshot second = fullScreenshot();
    second.activeApp.reset();
    second.timezone.reset();
    second.uploaded = false;
    session.screenshots = {fullScreenshot(), second};
    ActivitySample bare = fullSample();
    bare.activeApp.reset();
    bare.activeWindowTitle.reset();
    bare.activeUrl.reset();
    session.activities = {fullSample(), bare};
    session.activitiesSynced = true;
    return session;
}

QStringList keys(const json &object) {
    QStringList out;
    for (const auto &item : object.items())
        out << QString::fromStdString(item.key());
    return out;
}
} // namespace

class TestOfflineSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qputenv("TZ", "Europe/Berlin"); }

    void activitySampleJson() {
        const json out = fullSample().toJson();
        QCOMPARE(QString::fromStdString(out.dump()),
                 QString::fromUtf8(R"({"windowStart":"2024-05-01T07:30:00.123456Z",)"
                                   R"("windowEnd":"2024-05-01T07:31:00.120Z","activeApp":"Code",)"
                                   R"("activeWindowTitle":"main.cpp — Velmora",)"
                                   "\"activeUrl\":\"https://example.com/a?b=c\",\"keyboardStrokes\":120,"
                                   R"("mouseClicks":14,"mouseScrolls":3,"mouseMovements":250,)"
                                   R"("activityPercent":87})"));

        const ActivitySample back = ActivitySample::fromJson(out, Clock::system());
        QVERIFY(back == fullSample());
        // The window comes back as UTC readings of the same instants.
        QVERIFY(back.windowStart.isUtc());
        QVERIFY(back.windowEnd.isUtc());
        QCOMPARE(back.windowStart.microsecondsSinceEpoch(), baseMicros + 123456);
        QCOMPARE(back.windowEnd.microsecondsSinceEpoch(), baseMicros + 60120000);
    }

    void activitySampleLeavesOutEmptyTexts_data() {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::newRow("absent") << std::optional<QString>();
        QTest::newRow("empty") << std::optional<QString>(QString(""));
    }

    void activitySampleLeavesOutEmptyTexts() {
        QFETCH(std::optional<QString>, text);
        ActivitySample sample = fullSample();
        sample.activeApp = text;
        sample.activeWindowTitle = text;
        sample.activeUrl = text;
        const json out = sample.toJson();
        QCOMPARE(keys(out), QStringList({"windowStart", "windowEnd", "keyboardStrokes", "mouseClicks",
                                         "mouseScrolls", "mouseMovements", "activityPercent"}));
        QVERIFY(!ActivitySample::fromJson(out, Clock::system()).activeApp.has_value());
    }

    void screenshotJson() {
        const OfflineScreenshot shot = fullScreenshot();
        QCOMPARE(QString::fromStdString(shot.toJson().dump()),
                 QString(R"({"filePath":"/home/ana/.local/share/velmora/screenshots/shot_1_0.png",)"
                         R"("capturedAt":"2024-05-01T09:30:00.000005","activeApp":"Firefox",)"
                         R"("timezone":"Europe/Berlin","monitorIndex":1,"monitorCount":2,"uploaded":true})"));
        const OfflineScreenshot back = OfflineScreenshot::fromJson(shot.toJson(), Clock::system());
        QVERIFY(back == shot);
        QVERIFY(!back.capturedAt.isUtc());

        OfflineScreenshot bare = shot;
        bare.activeApp.reset();
        bare.timezone.reset();
        QCOMPARE(QString::fromStdString(bare.toJson().dump()),
                 QString(R"({"filePath":"/home/ana/.local/share/velmora/screenshots/shot_1_0.png",)"
                         R"("capturedAt":"2024-05-01T09:30:00.000005","activeApp":null,)"
                         R"("timezone":null,"monitorIndex":1,"monitorCount":2,"uploaded":true})"));
        QVERIFY(OfflineScreenshot::fromJson(bare.toJson(), Clock::system()) == bare);
    }

    void sessionJson() {
        const OfflineSession session = fullSession();
        const json out = session.toJson();
        QCOMPARE(keys(out),
                 QStringList({"localId", "projectId", "projectName", "startedAt", "endedAt", "elapsedSeconds",
                              "status", "serverTimeLogId", "screenshots", "activities", "activitiesSynced"}));
        QCOMPARE(QString::fromStdString(out["startedAt"].get<std::string>()),
                 QString("2024-05-01T09:30:00.123456"));
        QCOMPARE(QString::fromStdString(out["endedAt"].get<std::string>()),
                 QString("2024-05-01T10:30:00.000"));
        QVERIFY(out["elapsedSeconds"].is_number_integer());
        QCOMPARE(out["screenshots"].size(), std::size_t(2));
        QCOMPARE(out["activities"].size(), std::size_t(2));

        // Through text, as the store keeps it.
        const OfflineSession back = OfflineSession::fromJson(json::parse(out.dump()), Clock::system());
        QVERIFY(back == session);
        QCOMPARE(back.elapsedSeconds, qint64(9007199254740993));
        QCOMPARE(back.startedAt.microsecondsSinceEpoch(), baseMicros + 123456);
        QCOMPARE(back.projectName, std::optional<QString>("Café Relaunch"));
        QCOMPARE(back.uploadedCount(), qsizetype(1));
        QCOMPARE(back.toJson().dump(), out.dump());

        OfflineSession open = session;
        open.projectName.reset();
        open.endedAt.reset();
        open.serverTimeLogId.reset();
        open.screenshots.clear();
        open.activities.clear();
        const json openOut = open.toJson();
        QVERIFY(openOut["projectName"].is_null());
        QVERIFY(openOut["endedAt"].is_null());
        QVERIFY(openOut["serverTimeLogId"].is_null());
        QVERIFY(openOut["screenshots"] == json::array());
        QVERIFY(openOut["activities"] == json::array());
        QVERIFY(OfflineSession::fromJson(openOut, Clock::system()) == open);
    }

    void constructionDefaults() {
        const OfflineSession session;
        QCOMPARE(session.elapsedSeconds, qint64(0));
        QVERIFY(!session.endedAt.has_value());
        QVERIFY(!session.serverTimeLogId.has_value());
        QVERIFY(session.activities.isEmpty());
        QVERIFY(!session.activitiesSynced);
        QCOMPARE(session.uploadedCount(), qsizetype(0));
    }

    void localDateTimesAreWrittenWithoutZone() {
        // A UTC reading of a local field (say, parsed from a text with "Z") is still written as
        // local wall-clock time.
        OfflineSession session = fullSession();
        session.startedAt = DateTime::fromMicrosecondsSinceEpoch(baseMicros, true);
        session.screenshots[0].capturedAt = DateTime::fromMicrosecondsSinceEpoch(baseMicros, true);
        const json out = session.toJson();
        QCOMPARE(out["startedAt"].get<std::string>(), std::string("2024-05-01T09:30:00.000"));
        QCOMPARE(out["screenshots"][0]["capturedAt"].get<std::string>(),
                 std::string("2024-05-01T09:30:00.000"));
    }

    void sessionReadingDefaults_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("all null") << QByteArray(
            R"({"localId":null,"projectId":null,"projectName":null,"startedAt":null,"endedAt":null,)"
            R"("elapsedSeconds":null,"status":null,"serverTimeLogId":null,"screenshots":null,)"
            R"("activities":null,"activitiesSynced":null})");
        QTest::newRow("unparsable date-times")
            << QByteArray(R"({"startedAt":"soon","endedAt":"2024-13-01"})");
    }

    void sessionReadingDefaults() {
        QFETCH(QByteArray, text);
        const FakeClock clock(local(baseMicros + 777));
        const OfflineSession session = OfflineSession::fromJson(json::parse(text.toStdString()), clock);
        QCOMPARE(session.localId, QString(""));
        QCOMPARE(session.projectId, QString(""));
        QVERIFY(!session.projectName.has_value());
        QCOMPARE(session.startedAt.microsecondsSinceEpoch(), baseMicros + 777);
        QVERIFY(!session.startedAt.isUtc());
        QVERIFY(!session.endedAt.has_value());
        QCOMPARE(session.elapsedSeconds, qint64(0));
        QCOMPARE(session.status, QString("pendingSync"));
        QVERIFY(session.isPending());
        QVERIFY(!session.serverTimeLogId.has_value());
        QVERIFY(session.screenshots.isEmpty());
        QVERIFY(session.activities.isEmpty());
        QVERIFY(!session.activitiesSynced);
    }

    void partReadingDefaults() {
        const FakeClock clock(local(baseMicros + 9));
        const OfflineScreenshot shot = OfflineScreenshot::fromJson(parse("{}"), clock);
        QCOMPARE(shot.filePath, QString(""));
        QCOMPARE(shot.capturedAt.microsecondsSinceEpoch(), baseMicros + 9);
        QVERIFY(!shot.activeApp.has_value());
        QVERIFY(!shot.timezone.has_value());
        QCOMPARE(shot.monitorIndex, qint64(0));
        QCOMPARE(shot.monitorCount, qint64(1));
        QVERIFY(!shot.uploaded);
        QCOMPARE(OfflineScreenshot::fromJson(parse(R"({"capturedAt":"never"})"), clock).capturedAt,
                 local(baseMicros + 9));

        const ActivitySample sample =
            ActivitySample::fromJson(parse(R"({"windowStart":"bad","windowEnd":null})"), clock);
        QCOMPARE(sample.windowStart.microsecondsSinceEpoch(), baseMicros + 9);
        QCOMPARE(sample.windowEnd.microsecondsSinceEpoch(), baseMicros + 9);
        QVERIFY(!sample.activeApp.has_value());
        QVERIFY(!sample.activeWindowTitle.has_value());
        QVERIFY(!sample.activeUrl.has_value());
        QCOMPARE(sample.keyboardStrokes + sample.mouseClicks + sample.mouseScrolls + sample.mouseMovements +
                     sample.activityPercent,
                 qint64(0));
    }

    void lenientDateTimes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("micros");
        QTest::newRow("UTC designator") << "2024-05-01T07:30:00Z" << baseMicros;
        QTest::newRow("offset") << "2024-05-01T10:30:00+03:00" << baseMicros;
        QTest::newRow("no fraction, local") << "2024-05-01T09:30:00" << baseMicros;
        QTest::newRow("long fraction") << "2024-05-01T09:30:00.1234569" << baseMicros + 123456;
        QTest::newRow("date only") << "2024-05-01" << baseMicros - qint64(9.5 * 3600 * 1000000);
    }

    void lenientDateTimes() {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        json object = json::object();
        object["startedAt"] = text.toStdString();
        object["endedAt"] = text.toStdString();
        const OfflineSession session = OfflineSession::fromJson(object, Clock::system());
        QCOMPARE(session.startedAt.microsecondsSinceEpoch(), micros);
        QVERIFY(session.endedAt.has_value());
        QCOMPARE(session.endedAt->microsecondsSinceEpoch(), micros);
        // Read as local readings, so they are written back without a zone.
        QVERIFY(!session.startedAt.isUtc());
        QVERIFY(!QString::fromStdString(session.toJson()["endedAt"].get<std::string>()).endsWith('Z'));
    }

    void numbersAreCutToWholeNumbers_data() {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << QByteArray("42") << qint64(42);
        QTest::newRow("real") << QByteArray("12.9") << qint64(12);
        QTest::newRow("negative real") << QByteArray("-3.7") << qint64(-3);
        QTest::newRow("exponent") << QByteArray("1.5e3") << qint64(1500);
        QTest::newRow("largest int64") << QByteArray("9223372036854775807") << qint64(9223372036854775807);
        QTest::newRow("above int64") << QByteArray("18446744073709551615")
                                     << std::numeric_limits<qint64>::max();
        QTest::newRow("huge real") << QByteArray("1e300") << std::numeric_limits<qint64>::max();
        QTest::newRow("huge negative real") << QByteArray("-1e300") << std::numeric_limits<qint64>::min();
    }

    void numbersAreCutToWholeNumbers() {
        QFETCH(QByteArray, number);
        QFETCH(qint64, expected);
        const json session = json::parse(
            R"({"elapsedSeconds":)" + number.toStdString() + R"(,"screenshots":[{"monitorIndex":)" +
            number.toStdString() + R"(,"monitorCount":)" + number.toStdString() +
            R"(}],"activities":[{"mouseClicks":)" + number.toStdString() + "}]}");
        const OfflineSession read = OfflineSession::fromJson(session, Clock::system());
        QCOMPARE(read.elapsedSeconds, expected);
        QCOMPARE(read.screenshots[0].monitorIndex, expected);
        QCOMPARE(read.screenshots[0].monitorCount, expected);
        QCOMPARE(read.activities[0].mouseClicks, expected);
        // Written back as integers, never as reals.
        const json out = read.toJson();
        QVERIFY(out["elapsedSeconds"].is_number_integer());
        QVERIFY(out["screenshots"][0]["monitorCount"].is_number_integer());
        QVERIFY(out["activities"][0]["mouseClicks"].is_number_integer());
        QCOMPARE(out["elapsedSeconds"].dump(), std::to_string(expected));
    }

    void wrongKindsAreErrors_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("localId number") << QByteArray(R"({"localId":5})") << R"("localId" is not a string)";
        QTest::newRow("projectName number") << QByteArray(R"({"projectName":1})") << R"("projectName")";
        QTest::newRow("startedAt number") << QByteArray(R"({"startedAt":1714548600})") << R"("startedAt")";
        QTest::newRow("endedAt object") << QByteArray(R"({"endedAt":{}})") << R"("endedAt")";
        QTest::newRow("elapsedSeconds text")
            << QByteArray(R"({"elapsedSeconds":"3"})") << R"("elapsedSeconds" is not a number)";
        QTest::newRow("elapsedSeconds boolean")
            << QByteArray(R"({"elapsedSeconds":true})") << R"("elapsedSeconds")";
        QTest::newRow("status array") << QByteArray(R"({"status":[]})") << R"("status")";
        QTest::newRow("serverTimeLogId number")
            << QByteArray(R"({"serverTimeLogId":7})") << R"("serverTimeLogId")";
        QTest::newRow("screenshots object")
            << QByteArray(R"({"screenshots":{}})") << R"("screenshots" is not an array)";
        QTest::newRow("screenshot not an object")
            << QByteArray(R"({"screenshots":[{},"a.png"]})") << R"("screenshots"[1] is not a JSON object)";
        QTest::newRow("screenshot flag text")
            << QByteArray(R"({"screenshots":[{"uploaded":"yes"}]})") << R"("screenshots"[0]: "uploaded")";
        QTest::newRow("screenshot path number")
            << QByteArray(R"({"screenshots":[{"filePath":1}]})") << R"("filePath")";
        QTest::newRow("screenshot timezone boolean")
            << QByteArray(R"({"screenshots":[{"timezone":false}]})") << R"("timezone")";
        QTest::newRow("screenshot index text")
            << QByteArray(R"({"screenshots":[{"monitorIndex":"0"}]})") << R"("monitorIndex")";
        QTest::newRow("activities object") << QByteArray(R"({"activities":{"a":1}})") << R"("activities")";
        QTest::newRow("activity not an object")
            << QByteArray(R"({"activities":[null]})") << R"("activities"[0])";
        QTest::newRow("activity count text")
            << QByteArray(R"({"activities":[{"keyboardStrokes":"12"}]})") << R"("keyboardStrokes")";
        QTest::newRow("activity window number")
            << QByteArray(R"({"activities":[{"windowEnd":5}]})") << R"("windowEnd")";
        QTest::newRow("activity url array")
            << QByteArray(R"({"activities":[{"activeUrl":[]}]})") << R"("activeUrl")";
        QTest::newRow("activitiesSynced number")
            << QByteArray(R"({"activitiesSynced":1})") << R"("activitiesSynced")";
        QTest::newRow("not an object") << QByteArray(R"(["localId"])") << "not a JSON object";
    }

    void wrongKindsAreErrors() {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        try {
            OfflineSession::fromJson(json::parse(text.toStdString()), Clock::system());
            QFAIL("decoding succeeded");
        } catch (const OfflineRecordError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
    }

    void uploadedCount() {
        OfflineSession session = fullSession();
        QCOMPARE(session.uploadedCount(), qsizetype(1));
        for (auto &shot : session.screenshots)
            shot.uploaded = true;
        QCOMPARE(session.uploadedCount(), qsizetype(2));
    }
};

QTEST_GUILESS_MAIN(TestOfflineSession)
#include "tst_offline_session.moc"
