#include "core/api/api_utils/app_exception.h"
#include "core/api/project_api/project_api.h"

#include "endpoint_server_fixture.h"
#include "log_capture.h"

#include <QTest>

#include <memory>
#include <nlohmann/json.hpp>

using namespace velmora;
using json = nlohmann::ordered_json;

class TestProjectApi : public QObject {
    Q_OBJECT

    std::unique_ptr<EndpointServerFixture> fx;
    std::unique_ptr<ProjectApiImpl> projects;
    std::unique_ptr<LogCapture> log;

private slots:
    void init() {
        fx = std::make_unique<EndpointServerFixture>();
        QVERIFY(fx->start());
        projects = std::make_unique<ProjectApiImpl>(*fx->api);
        log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        QVERIFY2(!log->all().contains(EndpointServerFixture::accessToken), "a log line holds the token");
        log.reset();
        projects.reset();
        fx.reset();
    }

    void getProjectsRequest() {
        fx->server.enqueue(EndpointServerFixture::answer(
            200, R"({"success":true,"data":{"projects":[{"id":"p-1","name":"Design","todayHours":3,
                  "weekHours":12.0},{"id":"p-2","name":"UI design","productivityPercent":87.5}]},
                  "timestamp":"2024-05-01T07:30:00.000Z"})"));

        const ProjectModel model = awaitTask(projects->getProjects());

        QCOMPARE(fx->server.receivedCount(), 1);
        const auto sent = fx->server.received().at(0);
        QCOMPARE(sent.method, QByteArray("GET"));
        QCOMPARE(sent.target, QByteArray("/api/v1/me/projects"));
        QCOMPARE(sent.header("accept"), QByteArray("application/json"));
        QCOMPARE(sent.header("content-type"), QByteArray("application/json"));
        QCOMPARE(sent.header("authorization"), QByteArray("Bearer tok-endpoint-access"));
        QVERIFY(!sent.headers.contains("requirestoken"));
        QVERIFY(sent.body.isEmpty());

        QVERIFY(model.data);
        QCOMPARE(model.data->projects.size(), std::size_t(2));
        // The numbers come through the client's re-encoding with their kind intact.
        QCOMPARE(QString::fromStdString(model.data->toJson().dump()),
                 QString(R"({"projects":[{"id":"p-1","name":"Design","description":null,"status":null,)"
                         R"("todayHours":3,"todayHoursFormatted":null,"weekHours":12.0,)"
                         R"("weekHoursFormatted":null,"productivityPercent":null},)"
                         R"({"id":"p-2","name":"UI design","description":null,"status":null,)"
                         R"("todayHours":null,"todayHoursFormatted":null,"weekHours":null,)"
                         R"("weekHoursFormatted":null,"productivityPercent":87.5}]})"));
    }

    // A large organisation's list is longer than other answers may be; past its own limit it is
    // not read at all.
    void answerLimitIsTheProjectLists_data() {
        QTest::addColumn<int>("projectCount");
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("read");
        QTest::newRow("5,000 projects, about 3 MiB") << 5000 << 600 << true;
        QTest::newRow("past the list's limit") << 30000 << 1200 << false;
    }
    void answerLimitIsTheProjectLists() {
        QFETCH(int, projectCount);
        QFETCH(int, padding);
        QFETCH(bool, read);
        QByteArray list;
        const QByteArray description(padding, 'x');
        for (int i = 0; i < projectCount; ++i) {
            if (i > 0)
                list += ',';
            list += "{\"id\":\"p-" + QByteArray::number(i) + "\",\"name\":\"Project " +
                    QByteArray::number(i) + "\",\"description\":\"" + description + "\"}";
        }
        const QByteArray body = "{\"success\":true,\"data\":{\"projects\":[" + list + "]}}";
        QCOMPARE(body.size() > ApiRequest::defaultMaxResponseBytes, true);
        QCOMPARE(body.size() <= ProjectApiImpl::projectListLimit, read);
        fx->server.enqueue(EndpointServerFixture::answer(200, body));
        try {
            const ProjectModel model = awaitTask(projects->getProjects());
            QVERIFY(read);
            QVERIFY(model.data);
            QCOMPARE(model.data->projects.size(), std::size_t(projectCount));
        } catch (const std::exception &e) {
            QVERIFY2(!read, e.what());
        }
    }

    void failuresReachCaller_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The exception's text form; empty for a decoding error, which is not an AppException.
        QTest::addColumn<QString>("text");
        QTest::newRow("server error")
            << 500 << QByteArray(R"({"message":"Database down"})") << "Database down";
        QTest::newRow("forbidden") << 403 << QByteArray(R"({"message":["Not a member","x"]})")
                                   << "Not a member";
        QTest::newRow("timestamp not a date")
            << 200 << QByteArray(R"({"success":true,"data":{"projects":[]},"timestamp":"later"})") << "";
        QTest::newRow("projects not an array")
            << 200 << QByteArray(R"({"success":true,"data":{"projects":"p-1"}})") << "";
        QTest::newRow("project name of the wrong kind")
            << 200 << QByteArray(R"({"data":{"projects":[{"id":"p-1","name":5}]}})") << "";
        QTest::newRow("answer not JSON") << 200 << QByteArray("projects") << "";
    }

    void failuresReachCaller() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        fx->server.enqueue(EndpointServerFixture::answer(status, body));
        try {
            awaitTask(projects->getProjects());
            QFAIL("expected a failure");
        } catch (const AppException &e) {
            QVERIFY2(!text.isEmpty(), "a decoding error was expected");
            QCOMPARE(e.toString(), text);
        } catch (const std::exception &e) {
            QVERIFY2(text.isEmpty(), e.what());
        }
        QCOMPARE(fx->server.receivedCount(), 1);
    }

    void answerWithoutData() {
        fx->server.enqueue(EndpointServerFixture::answer(200, R"({"success":true})"));
        const ProjectModel model = awaitTask(projects->getProjects());
        QVERIFY(!model.data);
    }
};

QTEST_GUILESS_MAIN(TestProjectApi)
#include "tst_project_api.moc"
