#include "core/api/models/tracking_start_model.h"

#include <QTest>

#include <nlohmann/json.hpp>
#include <stdexcept>

using namespace velmora;
using json = nlohmann::ordered_json;

class TestTrackingStartModel : public QObject {
    Q_OBJECT

private slots:
    void decodesFullAnswer() {
        const TrackingStartModel model = trackingStartModelFromJson(
            R"({"success":true,"data":{"message":"Timer started","timeLog":{"id":"tl-1",
                "startedAt":"2024-05-01T07:30:00.250Z","project":{"id":"proj-1","name":"Design"},
                "status":"running","extra":1}},"timestamp":"2024-05-01T07:30:00.300123Z"})");
        QCOMPARE(model.success, std::optional<bool>(true));
        QVERIFY(model.data);
        QCOMPARE(model.data->message, std::optional<QString>("Timer started"));
        QVERIFY(model.data->timeLog);
        const TimeLog &log = *model.data->timeLog;
        QCOMPARE(log.id, std::optional<QString>("tl-1"));
        QCOMPARE(log.status, std::optional<QString>("running"));
        QVERIFY(log.project);
        QCOMPARE(log.project->id, std::optional<QString>("proj-1"));
        QCOMPARE(log.project->name, std::optional<QString>("Design"));
        // A start with "Z" is that instant, read as UTC; the tracker turns it into local time.
        QVERIFY(log.startedAt && log.startedAt->isUtc());
        QCOMPARE(log.startedAt->millisecondsSinceEpoch(), std::int64_t(1714548600250));
        QCOMPARE(model.timestamp->microsecondsSinceEpoch(), std::int64_t(1714548600300123));
    }

    void writesKeysInOrder() {
        const TrackingStartModel model = trackingStartModelFromJson(
            R"({"timestamp":"2024-05-01T07:30:00.300123Z","data":{"timeLog":{"status":"running",
                "project":{"name":"Design"},"startedAt":"2024-05-01T07:30:00Z","id":"tl-1"}},"success":true})");
        QCOMPARE(QString::fromStdString(model.toJson().dump()),
                 QString(R"({"success":true,"data":{"message":null,"timeLog":{"id":"tl-1",)"
                         R"("startedAt":"2024-05-01T07:30:00.000Z","project":{"id":null,"name":"Design"},)"
                         R"("status":"running"}},"timestamp":"2024-05-01T07:30:00.300123Z"})"));
        QCOMPARE(QString::fromStdString(TrackingStartModel().toJson().dump()),
                 QString(R"({"success":null,"data":null,"timestamp":null})"));
    }

    void absentParts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasData");
        QTest::addColumn<bool>("hasTimeLog");
        QTest::addColumn<QString>("timeLogId"); // empty: none
        QTest::newRow("empty object") << "{}" << false << false << "";
        QTest::newRow("data null") << R"({"success":true,"data":null,"timestamp":null})" << false << false
                                   << "";
        QTest::newRow("time log null")
            << R"({"success":true,"data":{"timeLog":null}})" << true << false << "";
        QTest::newRow("time log missing") << R"({"data":{"message":"x"}})" << true << false << "";
        QTest::newRow("time log members null")
            << R"({"data":{"timeLog":{"id":null,"startedAt":null,"project":null,"status":null}}})" << true
            << true << "";
        QTest::newRow("id only") << R"({"data":{"timeLog":{"id":"tl-7"}}})" << true << true << "tl-7";
    }

    void absentParts() {
        QFETCH(QString, text);
        QFETCH(bool, hasData);
        QFETCH(bool, hasTimeLog);
        QFETCH(QString, timeLogId);
        const TrackingStartModel model = trackingStartModelFromJson(text);
        QCOMPARE(model.data.has_value(), hasData);
        QCOMPARE(hasData && model.data->timeLog.has_value(), hasTimeLog);
        if (hasTimeLog) {
            const TimeLog &log = *model.data->timeLog;
            QCOMPARE(log.id.value_or(QString()), timeLogId);
            QVERIFY(!log.startedAt);
            QVERIFY(!log.project);
            QVERIFY(!log.status);
        }
    }

    void wrongKindsFail_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << "Timer started";
        QTest::newRow("an array") << "[]";
        QTest::newRow("a text") << R"("ok")";
        QTest::newRow("success as text") << R"({"success":"true"})";
        QTest::newRow("success as number") << R"({"success":1})";
        QTest::newRow("data as array") << R"({"data":[]})";
        QTest::newRow("data as text") << R"({"data":"tl-1"})";
        QTest::newRow("timestamp as number") << R"({"timestamp":1714548600})";
        QTest::newRow("timestamp not a date") << R"({"timestamp":"yesterday"})";
        QTest::newRow("timestamp impossible date") << R"({"timestamp":"2024-13-45T10:00:00Z"})";
        QTest::newRow("message as number") << R"({"data":{"message":5}})";
        QTest::newRow("time log as text") << R"({"data":{"timeLog":"tl-1"}})";
        QTest::newRow("time log as array") << R"({"data":{"timeLog":[]}})";
        QTest::newRow("id as number") << R"({"data":{"timeLog":{"id":17}}})";
        QTest::newRow("startedAt as number") << R"({"data":{"timeLog":{"startedAt":1714548600}}})";
        QTest::newRow("startedAt not a date") << R"({"data":{"timeLog":{"startedAt":"soon"}}})";
        QTest::newRow("status as boolean") << R"({"data":{"timeLog":{"status":true}}})";
        QTest::newRow("project as text") << R"({"data":{"timeLog":{"project":"Design"}}})";
        QTest::newRow("project id as number") << R"({"data":{"timeLog":{"project":{"id":3}}}})";
        QTest::newRow("project name as object") << R"({"data":{"timeLog":{"project":{"name":{}}}}})";
    }

    void wrongKindsFail() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(std::exception, trackingStartModelFromJson(text));
    }
};

QTEST_GUILESS_MAIN(TestTrackingStartModel)
#include "tst_tracking_start_model.moc"
