// How every way an upload can fail is told apart: no answer, an answer worth trying again, a
// refusal for good, an authorization failure, and a failure on this side. The tracker and the
// sync keep or set aside tracked work by these classes, and the reachability signals tell the
// connectivity service whether the server answers at all.

#include "core/api/api_utils/api_client.h"
#include "core/api/api_utils/app_exception.h"
#include "core/api/api_utils/server_reachability.h"
#include "core/api/tracking_api/tracking_api.h"

#include "endpoint_server_fixture.h"
#include "log_capture.h"
#include "unanswering_server.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velmora;
using Response = TestHttpServer::Response;

namespace {
Response answer(int status, const QByteArray &body) {
    Response r;
    r.status = status;
    r.body = body;
    return r;
}

} // namespace

class TestApiFailureClasses : public QObject {
    Q_OBJECT

    // Signed in, but without a refresh token: a 401 cannot be cured.
    std::unique_ptr<EndpointServerFixture> fx;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<LogCapture> log;
    TestHttpServer *server = nullptr;
    ApiClient *api = nullptr;

    QString imageFile(const QString &name, qint64 size) {
        QFile file(dir->filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("\x89PNG\r\n\x1a\n");
        file.resize(size); // the rest reads as zeros
        return file.fileName();
    }

private slots:
    void init() {
        fx = std::make_unique<EndpointServerFixture>();
        QVERIFY(fx->start());
        server = &fx->server;
        api = fx->api.get();
        dir = std::make_unique<QTemporaryDir>();
        log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        QVERIFY(!log->all().contains(EndpointServerFixture::accessToken));
        log.reset();
        dir.reset();
        fx.reset();
    }

    void uploadOutcomes_data() {
        QTest::addColumn<QString>("behaviour");
        // -1: the upload succeeds.
        QTest::addColumn<int>("expectedClass");
        QTest::addColumn<int>("status"); // of the AppException; -1: the failure is not one
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("answered");
        QTest::addColumn<int>("notAnswered");

        const int noResponse = int(FailureClass::NoResponse);
        const int retryable = int(FailureClass::Retryable);
        const int refused = int(FailureClass::RefusedForGood);
        // Statuses are never sent twice by the client; a request without an answer is sent once
        // more by the client's own retry, and no more.
        QTest::newRow("200") << "200" << -1 << -1 << 1 << 1 << 0;
        QTest::newRow("503") << "503" << retryable << 503 << 1 << 1 << 0;
        QTest::newRow("500") << "500" << retryable << 500 << 1 << 1 << 0;
        QTest::newRow("502 HTML page") << "502" << retryable << 502 << 1 << 1 << 0;
        QTest::newRow("408") << "408" << retryable << 408 << 1 << 1 << 0;
        QTest::newRow("429") << "429" << retryable << 429 << 1 << 1 << 0;
        QTest::newRow("400") << "400" << refused << 400 << 1 << 1 << 0;
        QTest::newRow("404") << "404" << refused << 404 << 1 << 1 << 0;
        QTest::newRow("409") << "409" << refused << 409 << 1 << 1 << 0;
        QTest::newRow("422") << "422" << refused << 422 << 1 << 1 << 0;
        QTest::newRow("401, refresh impossible")
            << "401" << int(FailureClass::Unauthorised) << 401 << 1 << 1 << 0;
        QTest::newRow("200 with a garbage body") << "garbage" << retryable << -1 << 1 << 1 << 0;
        QTest::newRow("200 with an empty body") << "empty" << retryable << -1 << 1 << 1 << 0;
        QTest::newRow("200 with a JSON array") << "array" << retryable << -1 << 1 << 1 << 0;
        QTest::newRow("200 with the wrong envelope") << "envelope" << retryable << -1 << 1 << 1 << 0;
        QTest::newRow("connection dropped before the answer") << "drop" << noResponse << 0 << 2 << 0 << 2;
        QTest::newRow("connection dropped mid-answer") << "cut" << noResponse << 0 << 2 << 0 << 2;
        QTest::newRow("no answer after the request") << "silent" << noResponse << 0 << 0 << 0 << 2;
        QTest::newRow("connection refused") << "refused" << noResponse << 0 << 0 << 0 << 2;
        QTest::newRow("upload stalls half way") << "stall" << noResponse << 0 << 0 << 0 << 2;
        QTest::newRow("file cannot be read")
            << "unreadable" << int(FailureClass::NotSent) << -1 << 0 << 0 << 0;
    }

    void uploadOutcomes() {
        QFETCH(QString, behaviour);
        QFETCH(int, expectedClass);
        QFETCH(int, status);
        QFETCH(int, requests);
        QFETCH(int, answered);
        QFETCH(int, notAnswered);

        server->setHandler([behaviour](const TestHttpServer::Request &) {
            if (behaviour == "200")
                return answer(200, R"({"success":true})");
            if (behaviour == "502")
                return answer(502, "<html><body>Bad Gateway</body></html>");
            if (behaviour == "401")
                return answer(401, R"({"success":false,"message":"Session expired"})");
            if (behaviour == "garbage")
                return answer(200, "\x01\xff<<not json");
            if (behaviour == "empty")
                return answer(200, "");
            if (behaviour == "array")
                return answer(200, R"([{"success":true}])");
            if (behaviour == "envelope")
                return answer(200, R"({"success":"yes"})");
            if (behaviour == "drop") {
                Response r;
                r.drop = true;
                return r;
            }
            if (behaviour == "cut") {
                Response r = answer(200, R"({"success":true,"message":"accepted, and more to say"})");
                r.cutBodyAfter = 5;
                return r;
            }
            return answer(behaviour.toInt(), R"({"success":false,"message":"Upload refused"})");
        });

        if (behaviour == "silent" || behaviour == "stall") {
            fx->useClientTimeout(std::chrono::milliseconds(400));
            api = fx->api.get();
        }
        QUrl base = server->url();
        UnansweringServer silent(UnansweringServer::Mode::Swallow);
        UnansweringServer stalled(UnansweringServer::Mode::Stall);
        QTcpServer closed;
        qint64 fileSize = 4096;
        if (behaviour == "silent") {
            QVERIFY(silent.listen());
            base = silent.url();
        } else if (behaviour == "stall") {
            QVERIFY(stalled.listen());
            base = stalled.url();
            // Far more than the loopback buffers take, so the sending stops part way.
            fileSize = 64 * 1024 * 1024;
        } else if (behaviour == "refused") {
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
            closed.close();
        }
        TrackingApiImpl tracking(*api, base);
        QString file = imageFile("shot.png", fileSize);
        QVERIFY(!file.isEmpty());
        if (behaviour == "unreadable")
            file = dir->path(); // a folder where the image should be

        QSignalSpy answeredSpy(&api->reachability(), &ServerReachability::serverAnswered);
        QSignalSpy notAnsweredSpy(&api->reachability(), &ServerReachability::noResponse);

        ScreenshotUpload upload;
        upload.capturedAt = fx->clock.now();
        upload.file = file;
        upload.timeLogId = "tl-1";
        std::exception_ptr failure;
        try {
            awaitTask(tracking.uploadScreenshot(upload));
        } catch (...) {
            failure = std::current_exception();
        }

        if (expectedClass < 0) {
            QVERIFY(!failure);
        } else {
            QVERIFY(failure);
            QCOMPARE(int(classifyFailure(failure)), expectedClass);
            try {
                std::rethrow_exception(failure);
            } catch (const AppException &e) {
                QCOMPARE(e.status(), status);
                QCOMPARE(int(e.failureClass()), expectedClass);
                QCOMPARE(e.noResponse(), expectedClass == int(FailureClass::NoResponse));
                QCOMPARE(e.retryable(), expectedClass == int(FailureClass::Retryable));
                QCOMPARE(e.refusedForGood(), expectedClass == int(FailureClass::RefusedForGood));
                QCOMPARE(e.authorizationFailed(), expectedClass == int(FailureClass::Unauthorised));
                // The text the screens know stays as it was: no answer still reads as the
                // substitute 500's.
                if (e.noResponse())
                    QCOMPARE(e.toString(), QString("An  Error Occurred"));
            } catch (...) {
                QCOMPARE(status, -1); // a decoding or local failure, not an AppException
            }
        }
        if (behaviour == "drop") {
            // Qt sends a request once more by itself when its connection closes before any byte
            // of an answer, so each of the client's tries may reach the server twice.
            QVERIFY2(server->receivedCount() >= requests && server->receivedCount() <= 2 * requests,
                     qPrintable(QString::number(server->receivedCount())));
        } else {
            QCOMPARE(server->receivedCount(), requests);
        }
        // The first try and the client's one retry.
        if (behaviour == "silent")
            QCOMPARE(silent.connections(), 2);
        if (behaviour == "stall")
            QCOMPARE(stalled.connections(), 2);
        QCOMPARE(answeredSpy.size(), answered);
        QCOMPARE(notAnsweredSpy.size(), notAnswered);
        if (answered > 0 && status > 0)
            QCOMPARE(answeredSpy.at(0).at(0).toInt(), status);
        QVERIFY(fx->sleeper.waits.size() <= 1);

        // The client is still good for the next call: nothing was left half-done.
        server->setHandler(
            [](const TestHttpServer::Request &) { return answer(200, R"({"success":true})"); });
        TrackingApiImpl healthy(*api, server->url());
        upload.file = imageFile("next.png", 4096);
        awaitTask(healthy.uploadScreenshot(upload));
        QCOMPARE(answeredSpy.size(), answered + 1);
    }

    void retryThatIsAnsweredCountsAsAnswered() {
        // The first try gets no answer, the client's retry gets a 503: the server is there.
        // Until the client waits before its retry: Qt's own resend of a request whose connection
        // closed before any answer is dropped as well.
        server->setHandler([this](const TestHttpServer::Request &) {
            if (fx->sleeper.waits.isEmpty()) {
                Response r;
                r.drop = true;
                return r;
            }
            return answer(503, R"({"message":"busy"})");
        });
        QSignalSpy answeredSpy(&api->reachability(), &ServerReachability::serverAnswered);
        QSignalSpy notAnsweredSpy(&api->reachability(), &ServerReachability::noResponse);
        std::exception_ptr failure;
        try {
            awaitTask(api->post(server->url("/api/v1/me/tracking/stop"), {.headers = jsonHeaders()}));
        } catch (...) {
            failure = std::current_exception();
        }
        QVERIFY(failure);
        QCOMPARE(notAnsweredSpy.size(), 1);
        QCOMPARE(answeredSpy.size(), 1);
        QCOMPARE(answeredSpy.at(0).at(0).toInt(), 503);
        // The caller still gets the first failure, as before.
        QCOMPARE(classifyFailure(failure), FailureClass::NoResponse);
    }

    void statusClasses_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("expectedClass");
        QTest::newRow("0") << 0 << int(FailureClass::NoResponse);
        QTest::newRow("401") << 401 << int(FailureClass::Unauthorised);
        QTest::newRow("403") << 403 << int(FailureClass::RefusedForGood);
        QTest::newRow("408") << 408 << int(FailureClass::Retryable);
        QTest::newRow("410") << 410 << int(FailureClass::RefusedForGood);
        QTest::newRow("413") << 413 << int(FailureClass::RefusedForGood);
        QTest::newRow("429") << 429 << int(FailureClass::Retryable);
        QTest::newRow("499") << 499 << int(FailureClass::RefusedForGood);
        QTest::newRow("500") << 500 << int(FailureClass::Retryable);
        QTest::newRow("504") << 504 << int(FailureClass::Retryable);
        QTest::newRow("304") << 304 << int(FailureClass::Retryable);
    }

    void statusClasses() {
        QFETCH(int, status);
        QFETCH(int, expectedClass);
        QCOMPARE(int(failureClassForStatus(status)), expectedClass);
        HttpResponse response;
        response.status = status;
        response.body = R"({"message":"m"})";
        if (status == 0)
            return;
        try {
            responseHandler(response);
            QFAIL("expected an exception");
        } catch (const AppException &e) {
            QCOMPARE(e.status(), status);
            QCOMPARE(int(e.failureClass()), expectedClass);
        }
    }
};

QTEST_GUILESS_MAIN(TestApiFailureClasses)
#include "tst_api_failure_classes.moc"
