// Which handlers serve the session: decided from the environment once at start.

#include "linux/display_session.h"

#include <QTest>

using namespace velmora;

Q_DECLARE_METATYPE(velmora::DisplaySession)

class TestDisplaySession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sessionFromEnvironment_data() {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("display");
        QTest::addColumn<DisplaySession>("expected");
        // Xwayland's DISPLAY beside a Wayland session never makes it an X11 one.
        QTest::newRow("wayland with Xwayland") << "wayland"
                                               << "wayland-0"
                                               << ":1" << DisplaySession::Wayland;
        QTest::newRow("wayland, no Xwayland") << "wayland"
                                              << "wayland-0"
                                              << "" << DisplaySession::Wayland;
        QTest::newRow("wayland in capitals") << "Wayland"
                                             << "wayland-0"
                                             << ":1" << DisplaySession::Wayland;
        QTest::newRow("x11") << "x11"
                             << ""
                             << ":0" << DisplaySession::X11;
        QTest::newRow("x11 that left a stale WAYLAND_DISPLAY") << "x11"
                                                               << "wayland-0"
                                                               << ":0" << DisplaySession::X11;
        QTest::newRow("no type, Wayland socket and Xwayland") << ""
                                                              << "wayland-1"
                                                              << ":1" << DisplaySession::Wayland;
        QTest::newRow("tty type, X display only") << "tty"
                                                  << ""
                                                  << ":0" << DisplaySession::X11;
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "" << DisplaySession::None;
        QTest::newRow("x11 type without a display") << "x11"
                                                    << ""
                                                    << "" << DisplaySession::None;
    }
    void sessionFromEnvironment() {
        QFETCH(QString, sessionType);
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, display);
        QFETCH(DisplaySession, expected);
        QProcessEnvironment environment;
        if (!sessionType.isEmpty())
            environment.insert(QStringLiteral("XDG_SESSION_TYPE"), sessionType);
        if (!waylandDisplay.isEmpty())
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        QCOMPARE(detectDisplaySession(environment), expected);
    }
};

QTEST_GUILESS_MAIN(TestDisplaySession)
#include "tst_display_session.moc"
