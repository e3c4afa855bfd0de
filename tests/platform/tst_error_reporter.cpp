#include "platform/error_reporter.h"
#include "shared/async.h"
#include "wait.h"

#include "log_capture.h"
#include "test_http_server.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTimer>

#include <nlohmann/json.hpp>

using namespace velmora;

namespace {
QString dsnFor(const TestHttpServer &server) {
    return QStringLiteral("http://publickey@127.0.0.1:%1/42").arg(server.port());
}

ErrorReporterOptions withDsn(const QString &dsn, const QString &release = {}) {
    ErrorReporterOptions options;
    options.dsn = dsn;
    options.release = release;
    return options;
}

// The event (third line) of an envelope.
nlohmann::json eventOf(const QByteArray &envelope) {
    const QList<QByteArray> lines = envelope.split('\n');
    return nlohmann::json::parse(lines.value(2).toStdString());
}

QCoro::Task<> failLater() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error("escaped from a task");
}
} // namespace

class TestErrorReporter : public QObject {
    Q_OBJECT
private slots:
    void parsesDsn_data() {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QString>("endpoint"); // empty: unusable
        QTest::newRow("https") << "https://abc@o1.ingest.example.io/77"
                               << "https://o1.ingest.example.io/api/77/envelope/";
        QTest::newRow("with path and port") << "https://abc@example.io:8443/sub/5"
                                            << "https://example.io:8443/sub/api/5/envelope/";
        QTest::newRow("http loopback") << "http://abc@127.0.0.1:9/5"
                                       << "http://127.0.0.1:9/api/5/envelope/";
        QTest::newRow("http remote") << "http://abc@example.io/5"
                                     << "";
        QTest::newRow("no key") << "https://example.io/5"
                                << "";
        QTest::newRow("no project") << "https://abc@example.io/"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void parsesDsn() {
        QFETCH(QString, dsn);
        QFETCH(QString, endpoint);
        const ReporterDsn parsed = ReporterDsn::parse(dsn);
        QCOMPARE(parsed.isValid(), !endpoint.isEmpty());
        if (parsed.isValid())
            QCOMPARE(parsed.envelopeUrl.toString(), endpoint);
    }

    void postsAnEnvelope() {
        TestHttpServer server;
        QVERIFY(server.listen());
        ErrorReporter reporter;
        reporter.init(withDsn(dsnFor(server), "velmora-desktop@test"));
        awaitTask(reporter.captureException("std::runtime_error", "boom", "#0 frame one\n#1 frame two\n"));
        QCOMPARE(server.receivedCount(), 1);
        const auto request = server.received().at(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path(), QByteArray("/api/42/envelope/"));
        QVERIFY(request.header("x-sentry-auth").contains("sentry_key=publickey"));
        QVERIFY(request.header("x-sentry-auth").contains("sentry_version=7"));
        QCOMPARE(request.header("content-type"), QByteArray("application/x-sentry-envelope"));
        const auto event = eventOf(request.body);
        QCOMPARE(event["environment"].get<std::string>(), std::string("production"));
        QCOMPARE(event["release"].get<std::string>(), std::string("velmora-desktop@test"));
        const auto &exception = event["exception"]["values"][0];
        QCOMPARE(exception["type"].get<std::string>(), std::string("std::runtime_error"));
        QCOMPARE(exception["value"].get<std::string>(), std::string("boom"));
        // Outermost frame first.
        QCOMPARE(exception["stacktrace"]["frames"][0]["function"].get<std::string>(),
                 std::string("#1 frame two"));
        // The item header's length matches the event.
        const auto itemHeader = nlohmann::json::parse(request.body.split('\n').value(1).toStdString());
        QCOMPARE(itemHeader["length"].get<qsizetype>(), request.body.split('\n').value(2).size());
    }

    void unreachableEndpointIsLoggedNotThrown() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const TestHttpServer::Request &) {
            TestHttpServer::Response dropped;
            dropped.drop = true;
            return dropped;
        });
        ErrorReporter reporter;
        reporter.init(withDsn(dsnFor(server)));
        LogCapture log;
        awaitTask(reporter.captureException("E", "m", {}));
        QCOMPARE(log.count("error report not sent: "), 1);

        server.setHandler([](const TestHttpServer::Request &) {
            TestHttpServer::Response tooMany;
            tooMany.status = 429;
            return tooMany;
        });
        awaitTask(reporter.captureException("E", "m", {}));
        QCOMPARE(log.count("error report refused with HTTP 429"), 1);
    }

    void withoutDsnReportsGoToTheLog() {
        ErrorReporter reporter;
        reporter.init({});
        QVERIFY(!reporter.isSending());
        LogCapture log;
        awaitTask(reporter.captureException("KindOfError", "what happened", {}));
        QCOMPARE(log.count("error report (log only): KindOfError: what happened"), 1);
    }

    void criticalMessagesAreReportedAndPassedOn() {
        TestHttpServer server;
        QVERIFY(server.listen());
        ErrorReporter reporter;
        reporter.init(withDsn(dsnFor(server)));
        // The hook is installed over the capture, so the capture is the "previous" handler it
        // must still call.
        LogCapture log;
        reporter.installMessageHook();
        qCritical("toolkit trouble");
        QCOMPARE(log.count("toolkit trouble"), 1);
        QTRY_COMPARE(server.receivedCount(), 1);
        const auto event = eventOf(server.received().at(0).body);
        QCOMPARE(event["exception"]["values"][0]["value"].get<std::string>(), std::string("toolkit trouble"));
        qWarning("only a warning");
        // A critical after it is reported the same way; a report of the warning would come
        // before that one.
        qCritical("after the warning");
        QTRY_COMPARE(server.receivedCount(), 2);
        QCOMPARE(eventOf(server.received().at(1).body)["exception"]["values"][0]["value"].get<std::string>(),
                 std::string("after the warning"));
    }

    void exceptionEscapingATaskIsReported() {
        TestHttpServer server;
        QVERIFY(server.listen());
        ErrorReporter reporter;
        reporter.init(withDsn(dsnFor(server)));
        LogCapture log;
        // Work started inside the application's guard and left to run on its own.
        awaitTask(reporter.runGuarded([]() -> QCoro::Task<> {
            spawn(failLater());
            co_return;
        }));
        QTRY_COMPARE(server.receivedCount(), 1);
        const auto event = eventOf(server.received().at(0).body);
        QCOMPARE(event["exception"]["values"][0]["value"].get<std::string>(),
                 std::string("escaped from a task"));
        QCOMPARE(log.count("unhandled error in background task: std::runtime_error: escaped from a task"), 1);
    }

    void fatalReportsWaitForTheNextStart() {
        TestHttpServer server;
        QVERIFY(server.listen());
        QTemporaryDir outbox;
        ErrorReporter reporter;
        reporter.setOutboxDirectory(outbox.path());
        reporter.init(withDsn(dsnFor(server)));
        QFile stale(outbox.filePath("left-by-a-crash.envelope"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("{}\n{\"type\":\"event\"}\n{}\n");
        stale.close();
        awaitTask(reporter.flushOutbox());
        QCOMPARE(server.receivedCount(), 1);
        QVERIFY(!stale.exists());
    }
};

QTEST_GUILESS_MAIN(TestErrorReporter)
#include "tst_error_reporter.moc"
