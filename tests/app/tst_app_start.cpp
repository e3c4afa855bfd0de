#include "core/provider/app_providers.h"
#include "main.h"
#include "my_app.h"
#include "platform/window_manager.h"
#include "services/storage_service.h"
#include "wait.h"

#include "log_capture.h"
#include "start_fixture.h"

#include <QCursor>
#include <QScreen>
#include <QTest>

using namespace velmora;

class TestAppStart : public QObject {
    Q_OBJECT
private slots:
    void startsWithACorruptStoreAndShowsTheWindow() {
        StartFixture fixture;
        const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(QDir().mkpath(dataDir));
        {
            QFile corrupt(dataDir + "/velmora_prefs.json");
            QVERIFY(corrupt.open(QIODevice::WriteOnly));
            corrupt.write("{ not json");
        }
        LogCapture log;
        auto running = App::main(fixture.options());
        QTRY_VERIFY(App::root() != nullptr);

        QVERIFY(!log.contains("startup step"));
        QCOMPARE(log.count("PreferencesStore load failed, recovering: "), 1);
        QCOMPARE(log.count("moved corrupt prefs file aside: "), 1);
        QVERIFY(App::appProviders().storage().isOpen());
        QCOMPARE(fixture.reportEndpoint.receivedCount(), 1); // the recovery's report

        QWidget *window = App::window();
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QString("Velmora Desktop"));
        QCOMPARE(window->size(), QSize(360, 600));
        QCOMPARE(window->minimumSize(), QSize(360, 600));
        QCOMPARE(window->maximumSize(), QSize(360, 600));
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!window->windowFlags().testFlag(Qt::Tool)); // shown in the task switcher
        QCOMPARE(App::root()->palette().color(QPalette::Window), QColor("#1A1A27"));

        QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const QPoint offset = window->geometry().center() - screen->availableGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 2,
                 qPrintable(QString("off centre by %1,%2").arg(offset.x()).arg(offset.y())));

        // The page builder's empty box, and the providers built before the tree.
        QVERIFY(App::root()->page() != nullptr);
        awaitTask(std::move(running));
    }
};

QTEST_MAIN(TestAppStart)
#include "tst_app_start.moc"
