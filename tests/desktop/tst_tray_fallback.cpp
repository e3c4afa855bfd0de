#include "platform/system_tray.h"
#include "platform/tray_presence.h"

#include "log_capture.h"

#include <QColor>
#include <QImage>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

using namespace velmora;

// Without a tray the window is the way back in; the tray icon reads on dark and light panels.
class TestTrayFallback : public QObject {
    Q_OBJECT

private slots:
    void closingTheWindow_data() {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("sessionRunning");
        QTest::addColumn<bool>("closes");
        QTest::newRow("tray, session running") << true << true << true;
        QTest::newRow("tray, no session") << true << false << true;
        QTest::newRow("no tray, no session") << false << false << true;
        QTest::newRow("no tray, session running: minimized") << false << true << false;
    }

    void closingTheWindow() {
        QFETCH(bool, tray);
        QFETCH(bool, sessionRunning);
        QFETCH(bool, closes);
        LogCapture log;
        TrayPresence presence([tray] { return tray; });
        QCOMPARE(presence.available(), tray);
        QCOMPARE(log.count("SystemTray: no system tray on this desktop"), tray ? 0 : 1);
        QWidget window;
        window.resize(200, 200);
        WindowCloseGuard guard(window, presence, [sessionRunning] { return sessionRunning; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(window.close(), closes);
        QCOMPARE(window.isVisible(), !closes);
        QCOMPARE(window.isMinimized(), !closes);
        // Said once, however often the window is closed.
        if (!closes)
            QCOMPARE(window.close(), false);
        QCOMPARE(log.count("closing the window minimizes it while a session runs"), closes ? 0 : 1);
    }

    void aTrayThatComesOrGoesIsNoticedAtTheNextClose() {
        bool tray = true;
        TrayPresence presence([&tray] { return tray; });
        QSignalSpy changes(&presence, &TrayPresence::availabilityChanged);
        QWidget window;
        WindowCloseGuard guard(window, presence, [] { return true; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        tray = false;
        QVERIFY(!window.close());
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toBool(), false);
        tray = true;
        QVERIFY(presence.recheck());
        QCOMPARE(changes.count(), 2);
        window.showNormal();
        QVERIFY(window.close());
    }

    void panelTheme_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("colorScheme");
        QTest::addColumn<QColor>("window");
        QTest::addColumn<bool>("dark");
        QTest::newRow("GNOME's bar is dark, even in the light style")
            << "ubuntu:GNOME"
            << "prefer-light" << QColor(Qt::white) << true;
        QTest::newRow("dark colour scheme") << "X-Cinnamon"
                                            << "prefer-dark" << QColor(Qt::white) << true;
        QTest::newRow("light colour scheme") << "MATE"
                                             << "prefer-light" << QColor(Qt::black) << false;
        QTest::newRow("no setting, dark palette") << "KDE"
                                                  << "" << QColor(0x2A, 0x2E, 0x32) << true;
        QTest::newRow("no setting, light palette") << "XFCE"
                                                   << "default" << QColor(0xEF, 0xF0, 0xF1) << false;
    }

    void panelTheme() {
        QFETCH(QString, desktop);
        QFETCH(QString, colorScheme);
        QFETCH(QColor, window);
        QFETCH(bool, dark);
        QCOMPARE(QtSystemTray::panelIsDark(desktop, colorScheme, window), dark);
        // Light on a dark panel, dark on a light one.
        QCOMPARE(QtSystemTray::templateColour(dark).lightness() > 128, dark);
    }

    void theIconIsDrawnInThePanelsForm() {
        QtSystemTray tray;
        tray.setIcon(QStringLiteral("assets/tray/clock.png"), true, TrayIconPosition::left, 18);
        const QImage image =
            tray.icon()->icon().pixmap(36, 36).toImage().convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!image.isNull());
        const QColor expected = QtSystemTray::templateColour(QtSystemTray::panelIsDark());
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 255)
                    continue;
                ++opaque;
                QCOMPARE(pixel.rgb(), expected.rgb());
            }
        }
        QVERIFY(opaque > 0);
    }
};

QTEST_MAIN(TestTrayFallback)
#include "tst_tray_fallback.moc"
