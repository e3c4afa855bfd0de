#include "platform/system_tray.h"
#include "platform/tray_presence.h"

#include "log_capture.h"

#include <QApplication>
#include <QColor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <QPalette>
#include <QSet>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace velmora;

namespace {

// The colours of the icon's opaque pixels, as the tray shows it.
QSet<QRgb> drawnColours(const QtSystemTray &tray) {
    const QImage image = tray.icon()->icon().pixmap(36, 36).toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 255)
                colours.insert(pixel.rgb());
        }
    }
    return colours;
}

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString appearance = QStringLiteral("org.freedesktop.appearance");

} // namespace

// The desktop portal's settings as the tray meets them on the session bus, served by the test on
// a connection of its own.
class SettingsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // What Read answers for the colour scheme: the reply's variant holds this.
    QVariant colorScheme;
    int reads = 0;

public slots:
    QDBusVariant Read(const QString &group, const QString &key) {
        ++reads;
        if (group != appearance || key != QLatin1String("color-scheme")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        return QDBusVariant(colorScheme);
    }

signals:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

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
        const QColor expected = QtSystemTray::templateColour(tray.panelIsDark());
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

    void theTintFollowsThePortalsColourScheme_data() {
        QTest::addColumn<bool>("wrappedTwice");
        QTest::newRow("value in the reply's variant") << false;
        QTest::newRow("value in a second variant, as older portals send it") << true;
    }

    void theTintFollowsThePortalsColourScheme() {
        QFETCH(bool, wrappedTwice);
        const auto wrapped = [wrappedTwice](uint scheme) {
            return wrappedTwice ? QVariant::fromValue(QDBusVariant(scheme)) : QVariant(scheme);
        };
        // A desktop whose panel colour is not known in advance, with a light palette: without a
        // preference the panel counts as light.
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("XDG_CURRENT_DESKTOP", "XFCE");
        const QPalette palette = QApplication::palette();
        QPalette light = palette;
        light.setColor(QPalette::Window, Qt::white);
        QApplication::setPalette(light);
        const auto restore = qScopeGuard([&] {
            QApplication::setPalette(palette);
            qputenv("XDG_CURRENT_DESKTOP", desktop);
        });

        // The trays of the tests before asked for the setting too, and the bus may still hold their
        // reads while it tries to start a portal (which this session's bus cannot do). Taking the
        // name now would hand those reads to the portal below. One more call on the same connection
        // comes back only once everything sent before it has been answered.
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));

        SettingsPortal portal;
        portal.colorScheme = wrapped(1); // prefer dark
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
        const auto unregister = qScopeGuard([&bus] {
            bus.unregisterService(portalService);
            bus.unregisterObject(portalPath);
            QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        });
        QVERIFY(bus.registerObject(portalPath, &portal,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY2(
            bus.registerService(portalService),
            qPrintable(
                QStringLiteral("another process owns %1: %2").arg(portalService, bus.lastError().message())));

        QtSystemTray tray;
        QSignalSpy changes(&tray, &QtSystemTray::colorSchemeChanged);
        tray.setIcon(QStringLiteral("assets/tray/clock.png"), true, TrayIconPosition::left, 18);
        // Until the portal answers, the palette decides.
        QCOMPARE(tray.colorScheme(), QString());
        QCOMPARE(drawnColours(tray), QSet<QRgb>{QtSystemTray::templateColour(false).rgb()});

        QTRY_COMPARE(tray.colorScheme(), QStringLiteral("prefer-dark"));
        QCOMPARE(portal.reads, 1);
        QVERIFY(tray.panelIsDark());
        QCOMPARE(drawnColours(tray), QSet<QRgb>{QtSystemTray::templateColour(true).rgb()});

        // Another setting of the same group changes nothing; the colour scheme's own change does.
        emit portal.SettingChanged(appearance, QStringLiteral("accent-color"), QDBusVariant(wrapped(0)));
        emit portal.SettingChanged(appearance, QStringLiteral("color-scheme"), QDBusVariant(wrapped(2)));
        QTRY_COMPARE(tray.colorScheme(), QStringLiteral("prefer-light"));
        QVERIFY(!tray.panelIsDark());
        QCOMPARE(drawnColours(tray), QSet<QRgb>{QtSystemTray::templateColour(false).rgb()});

        // No preference any more: the palette decides again, here a dark one.
        QPalette dark = light;
        dark.setColor(QPalette::Window, QColor(0x2A, 0x2E, 0x32));
        QApplication::setPalette(dark);
        emit portal.SettingChanged(appearance, QStringLiteral("color-scheme"), QDBusVariant(wrapped(0)));
        QTRY_COMPARE(changes.size(), 3);
        QCOMPARE(tray.colorScheme(), QString());
        QCOMPARE(drawnColours(tray), QSet<QRgb>{QtSystemTray::templateColour(true).rgb()});
        QCOMPARE(changes.at(0).at(0).toString(), QStringLiteral("prefer-dark"));
        QCOMPARE(changes.at(1).at(0).toString(), QStringLiteral("prefer-light"));
        QCOMPARE(portal.reads, 1);

        // A tray gone before its answer came is not told; the next one is.
        auto early = std::make_unique<QtSystemTray>();
        early.reset();
        QtSystemTray next;
        QTRY_COMPARE(next.colorScheme(), QStringLiteral("prefer-dark"));
        QCOMPARE(portal.reads, 3);
    }
};

QTEST_MAIN(TestTrayFallback)
#include "tst_tray_fallback.moc"
