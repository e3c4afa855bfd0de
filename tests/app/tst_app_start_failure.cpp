#include "core/provider/app_providers.h"
#include "main.h"
#include "my_app.h"
#include "platform/error_reporter.h"
#include "platform/window_manager.h"
#include "services/storage_service.h"
#include "wait.h"

#include "log_capture.h"
#include "start_fixture.h"

#include <QTest>

using namespace velmora;

namespace {
// A window facility whose every call fails, as on a display server that refuses us.
class RefusingWindowManager final : public WindowManager {
public:
    QCoro::Task<> ensureInitialized() override { co_return; }
    QCoro::Task<> waitUntilReadyToShow(const WindowOptions &) override {
        throw std::runtime_error("display refused the window");
        co_return;
    }
    QCoro::Task<> setResizable(bool) override { co_return; }
    QCoro::Task<> setMaximizable(bool) override { co_return; }
    QCoro::Task<> setSize(const QSize &) override { co_return; }
    QCoro::Task<> setMinimumSize(const QSize &) override { co_return; }
    QCoro::Task<> setMaximumSize(const QSize &) override { co_return; }
    QCoro::Task<> show() override { co_return; }
    QCoro::Task<> focus() override { co_return; }
    QCoro::Task<> destroy() override { co_return; }
};
} // namespace

class TestAppStartFailure : public QObject {
    Q_OBJECT
private slots:
    void failingStepIsLoggedAndReportedOnceAndStartGoesOn() {
        StartFixture fixture;
        AppOptions options = fixture.options();
        options.windowManager = [](QWidget *) {
            return std::make_unique<RefusingWindowManager>();
        };
        LogCapture log;
        auto running = App::main(options);
        QTRY_VERIFY(App::root() != nullptr);
        awaitTask(std::move(running));

        QCOMPARE(log.count("startup step"), 1);
        QCOMPARE(log.count("startup step \"window init\" failed: display refused the window"), 1);
        // The line carries the stack trace below it, and no source name before it.
        const auto lines = log.lines();
        const auto failure = std::find_if(lines.begin(), lines.end(),
                                          [](const auto &l) { return l.message.startsWith("startup step"); });
        QCOMPARE(failure->category, QString("default"));
        QVERIFY(failure->message.contains("\n#0 "));

        QTRY_COMPARE(fixture.reportEndpoint.receivedCount(), 1);
        // Reports raised on the side (from the log) leave through the event queue: once it is
        // drained, a report of the test's own goes out after any of them.
        QVERIFY(drainPostedEvents());
        QVERIFY(ErrorReporter::guarding() != nullptr);
        awaitTask(ErrorReporter::guarding()->captureException(QStringLiteral("TestMarker"),
                                                              QStringLiteral("after the start"), {}));
        QCOMPARE(fixture.reportEndpoint.receivedCount(), 2);
        QVERIFY(fixture.reportEndpoint.received().at(0).body.contains("display refused the window"));
        QVERIFY(fixture.reportEndpoint.received().at(1).body.contains("after the start"));

        // The steps after the failing one still ran.
        QVERIFY(App::appProviders().storage().isOpen());
        QVERIFY(App::root()->page() != nullptr);
    }
};

QTEST_MAIN(TestAppStartFailure)
#include "tst_app_start_failure.moc"
