#include "core/api/models/project_model.h"

#include <QTest>

#include <nlohmann/json.hpp>
#include <stdexcept>

using namespace velmora;
using json = nlohmann::ordered_json;

namespace {
QString dumped(const json &value) {
    return QString::fromStdString(value.dump());
}

QString roundTrip(const QString &projectJson) {
    return dumped(Project::fromJson(json::parse(projectJson.toStdString())).toJson());
}
} // namespace

class TestProjectModel : public QObject {
    Q_OBJECT

private slots:
    void decodesAnswer() {
        const ProjectModel model = projectModelFromJson(
            R"({"success":true,"data":{"projects":[
                {"id":"p-2","name":"Website","description":"Public site","status":"active","todayHours":2,
                 "todayHoursFormatted":"2h 0m","weekHours":7.5,"weekHoursFormatted":"7h 30m",
                 "productivityPercent":81.0},
                {"id":"p-1","name":"Design"}]},"timestamp":"2024-05-01T07:30:00.000Z"})");
        QCOMPARE(model.success, std::optional<bool>(true));
        QVERIFY(model.timestamp);
        QVERIFY(model.data);
        const auto &projects = model.data->projects;
        QCOMPARE(projects.size(), std::size_t(2));
        // Server order is kept.
        QCOMPARE(projects[0].id, std::optional<QString>("p-2"));
        QCOMPARE(projects[1].id, std::optional<QString>("p-1"));
        const Project &first = projects[0];
        QCOMPARE(first.name, std::optional<QString>("Website"));
        QCOMPARE(first.description, std::optional<QString>("Public site"));
        QCOMPARE(first.status, std::optional<QString>("active"));
        QCOMPARE(first.todayHoursFormatted, std::optional<QString>("2h 0m"));
        QCOMPARE(first.weekHoursFormatted, std::optional<QString>("7h 30m"));
        QVERIFY(first.todayHours->is_number_integer());
        QCOMPARE(first.todayHours->get<std::int64_t>(), std::int64_t(2));
        QVERIFY(first.weekHours->is_number_float());
        QCOMPARE(first.weekHours->get<double>(), 7.5);
        QVERIFY(first.productivityPercent->is_number_float());
        QVERIFY(!projects[1].todayHours);
        QVERIFY(!projects[1].description);
    }

    void projectRoundTrip_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("written");
        QTest::newRow("integers")
            << R"({"id":"p-1","name":"Design","description":"d","status":"active","todayHours":3,"todayHoursFormatted":"3h","weekHours":12,"weekHoursFormatted":"12h","productivityPercent":87})"
            << R"({"id":"p-1","name":"Design","description":"d","status":"active","todayHours":3,"todayHoursFormatted":"3h","weekHours":12,"weekHoursFormatted":"12h","productivityPercent":87})";
        QTest::newRow("reals, whole ones included")
            << R"({"id":"p-1","todayHours":5.0,"weekHours":2.25,"productivityPercent":100.0})"
            << R"({"id":"p-1","name":null,"description":null,"status":null,"todayHours":5.0,"todayHoursFormatted":null,"weekHours":2.25,"weekHoursFormatted":null,"productivityPercent":100.0})";
        QTest::newRow("zero and negative")
            << R"({"todayHours":0,"weekHours":-1,"productivityPercent":0.0})"
            << R"({"id":null,"name":null,"description":null,"status":null,"todayHours":0,"todayHoursFormatted":null,"weekHours":-1,"weekHoursFormatted":null,"productivityPercent":0.0})";
        QTest::newRow("integer beyond double precision")
            << R"({"weekHours":9007199254740993})"
            << R"({"id":null,"name":null,"description":null,"status":null,"todayHours":null,"todayHoursFormatted":null,"weekHours":9007199254740993,"weekHoursFormatted":null,"productivityPercent":null})";
        QTest::newRow("keys out of order, unknown ones dropped")
            << R"({"productivityPercent":50,"owner":"x","name":"UI design","id":"p-3"})"
            << R"({"id":"p-3","name":"UI design","description":null,"status":null,"todayHours":null,"todayHoursFormatted":null,"weekHours":null,"weekHoursFormatted":null,"productivityPercent":50})";
        QTest::newRow("all null")
            << R"({"id":null,"name":null,"description":null,"status":null,"todayHours":null,"todayHoursFormatted":null,"weekHours":null,"weekHoursFormatted":null,"productivityPercent":null})"
            << R"({"id":null,"name":null,"description":null,"status":null,"todayHours":null,"todayHoursFormatted":null,"weekHours":null,"weekHoursFormatted":null,"productivityPercent":null})";
        QTest::newRow("empty object")
            << "{}"
            << R"({"id":null,"name":null,"description":null,"status":null,"todayHours":null,"todayHoursFormatted":null,"weekHours":null,"weekHoursFormatted":null,"productivityPercent":null})";
        QTest::newRow("non-ASCII text")
            << R"({"name":"Überblick – 設計"})"
            << R"({"id":null,"name":"Überblick – 設計","description":null,"status":null,"todayHours":null,"todayHoursFormatted":null,"weekHours":null,"weekHoursFormatted":null,"productivityPercent":null})";
    }

    void projectRoundTrip() {
        QFETCH(QString, input);
        QFETCH(QString, written);
        QCOMPARE(roundTrip(input), written);
        // Reading what was written gives the same again.
        QCOMPARE(roundTrip(written), written);
    }

    void projectWrongKindsFail_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("not an object") << R"(["p-1"])";
        QTest::newRow("a number") << "5";
        QTest::newRow("id as number") << R"({"id":7})";
        QTest::newRow("name as number") << R"({"name":5})";
        QTest::newRow("description as boolean") << R"({"description":true})";
        QTest::newRow("status as array") << R"({"status":[]})";
        QTest::newRow("todayHours as text") << R"({"todayHours":"3"})";
        QTest::newRow("weekHours as boolean") << R"({"weekHours":true})";
        QTest::newRow("productivityPercent as object") << R"({"productivityPercent":{}})";
        QTest::newRow("todayHoursFormatted as number") << R"({"todayHoursFormatted":3})";
        QTest::newRow("weekHoursFormatted as number") << R"({"weekHoursFormatted":1.5})";
    }

    void projectWrongKindsFail() {
        QFETCH(QString, input);
        const json value = json::parse(input.toStdString());
        QVERIFY_THROWS_EXCEPTION(std::exception, Project::fromJson(value));
    }

    void envelope_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasData");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("hasTimestamp");
        QTest::newRow("empty object") << "{}" << false << 0 << false;
        QTest::newRow("data null") << R"({"success":true,"data":null,"timestamp":null})" << false << 0
                                   << false;
        QTest::newRow("projects missing") << R"({"data":{}})" << true << 0 << false;
        QTest::newRow("projects null") << R"({"data":{"projects":null}})" << true << 0 << false;
        QTest::newRow("projects empty") << R"({"data":{"projects":[]}})" << true << 0 << false;
        QTest::newRow("two projects")
            << R"({"success":false,"data":{"projects":[{"id":"a"},{}]},"timestamp":"2024-05-01T09:30:00"})"
            << true << 2 << true;
    }

    void envelope() {
        QFETCH(QString, text);
        QFETCH(bool, hasData);
        QFETCH(int, count);
        QFETCH(bool, hasTimestamp);
        const ProjectModel model = projectModelFromJson(text);
        QCOMPARE(model.data.has_value(), hasData);
        QCOMPARE(hasData ? int(model.data->projects.size()) : 0, count);
        QCOMPARE(model.timestamp.has_value(), hasTimestamp);
    }

    void envelopeWrongKindsFail_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << "<html>Bad Gateway</html>";
        QTest::newRow("an array") << "[]";
        QTest::newRow("null") << "null";
        QTest::newRow("success as text") << R"({"success":"true"})";
        QTest::newRow("data as array") << R"({"data":[]})";
        QTest::newRow("data as text") << R"({"data":"projects"})";
        QTest::newRow("timestamp as number") << R"({"timestamp":1714548600})";
        QTest::newRow("timestamp not a date") << R"({"timestamp":"today"})";
        QTest::newRow("projects as text") << R"({"data":{"projects":"p-1"}})";
        QTest::newRow("projects as object") << R"({"data":{"projects":{"id":"p-1"}}})";
        QTest::newRow("project as number") << R"({"data":{"projects":[{"id":"a"},1]}})";
        QTest::newRow("project null") << R"({"data":{"projects":[null]}})";
        QTest::newRow("project with wrong kind") << R"({"data":{"projects":[{"name":5}]}})";
    }

    void envelopeWrongKindsFail() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(std::exception, projectModelFromJson(text));
    }

    void modelWritesEnvelope() {
        const ProjectModel model = projectModelFromJson(
            R"({"timestamp":"2024-05-01T07:30:00.5Z","data":{"projects":[{"id":"a","todayHours":1.0}]},"success":true})");
        QCOMPARE(dumped(model.toJson()),
                 QString(R"({"success":true,"data":{"projects":[{"id":"a","name":null,"description":null,)"
                         R"("status":null,"todayHours":1.0,"todayHoursFormatted":null,"weekHours":null,)"
                         R"("weekHoursFormatted":null,"productivityPercent":null}]},)"
                         R"("timestamp":"2024-05-01T07:30:00.500Z"})"));
        QCOMPARE(dumped(ProjectModel().toJson()),
                 QString(R"({"success":null,"data":null,"timestamp":null})"));
        QCOMPARE(dumped(ProjectModel::Data().toJson()), QString(R"({"projects":[]})"));
    }
};

QTEST_GUILESS_MAIN(TestProjectModel)
#include "tst_project_model.moc"
