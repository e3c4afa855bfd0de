#include "linux/system_channel_handler.h"

#include "x_test_support.h"

#include <QTest>

#include <memory>

using namespace velmora;

namespace {
const QString channel = QStringLiteral("com.velmora.system");
} // namespace

class TestSystemChannelHandler : public QObject {
    Q_OBJECT

    std::unique_ptr<Messenger> messenger;
    // Open for the whole run: an X server resets itself when its last client leaves.
    XConnection x;
    xcb_atom_t netActiveWindow = XCB_ATOM_NONE;
    QList<xcb_window_t> windows;

    xcb_window_t window(const QRect &area, const QByteArray &wmClass = {}) {
        const xcb_window_t created = createWindow(x, area);
        windows.append(created);
        if (!wmClass.isNull())
            setWmClass(x, created, wmClass);
        return created;
    }

    QVariant activeApp() {
        const ChannelResponse response = callChannel(*messenger, channel, QStringLiteral("getActiveApp"));
        if (!response.isSuccess())
            qWarning() << "getActiveApp was not answered with a value";
        return response.value;
    }

    // What a window manager does when the user activates a window.
    void setActiveWindow(xcb_window_t window) {
        xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, x.root(), netActiveWindow, XCB_ATOM_WINDOW, 32, 1,
                            &window);
        syncX(x);
    }

    void removeActiveWindowProperty() {
        xcb_delete_property(x.get(), x.root(), netActiveWindow);
        syncX(x);
    }

    void setFocus(xcb_window_t window) {
        xcb_set_input_focus(x.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        syncX(x);
    }

private slots:
    void initTestCase() {
        x = XConnection::open();
        QVERIFY2(x.isUsable(), "needs an X server: run under scripts/test-session");
        netActiveWindow = x.atom("_NET_ACTIVE_WINDOW");
    }

    void init() {
        messenger = std::make_unique<Messenger>();
        SystemChannelHandler::registerWith(*messenger);
    }

    void cleanup() {
        removeActiveWindowProperty();
        setFocus(XCB_INPUT_FOCUS_POINTER_ROOT);
        for (xcb_window_t w : std::as_const(windows))
            xcb_destroy_window(x.get(), w);
        windows.clear();
        syncX(x);
        messenger.reset();
    }

    void nameOfTheActiveWindow_data() {
        QTest::addColumn<QByteArray>("wmClass");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("instance and class")
            << QByteArray("velmora-test\0VelmoraTest\0", 25) << QVariant(QStringLiteral("VelmoraTest"));
        QTest::newRow("class not terminated")
            << QByteArray("gimp\0Gimp", 9) << QVariant(QStringLiteral("Gimp"));
        QTest::newRow("spaces kept") << QByteArray("x\0 Text Editor \0", 16)
                                     << QVariant(QStringLiteral(" Text Editor "));
        QTest::newRow("utf-8 name") << QByteArray("studio\0Caf\xc3\xa9 Studio\0", 20)
                                    << QVariant(QStringLiteral("Caf\u00e9 Studio"));
        QTest::newRow("latin-1 name")
            << QByteArray("studio\0Caf\xe9\0", 12) << QVariant(QStringLiteral("Caf\u00e9"));
        QTest::newRow("instance only") << QByteArray("lonely\0", 7) << QVariant();
        QTest::newRow("empty class") << QByteArray("lonely\0\0", 8) << QVariant();
        QTest::newRow("no WM_CLASS") << QByteArray() << QVariant();
    }

    void nameOfTheActiveWindow() {
        QFETCH(QByteArray, wmClass);
        QFETCH(QVariant, expected);
        setActiveWindow(window(QRect(300, 300, 50, 50), wmClass));
        QCOMPARE(activeApp(), expected);
    }

    void followsTheActiveWindowAsItChanges() {
        const xcb_window_t editor = window(QRect(300, 300, 50, 50), QByteArray("editor\0Editor\0", 14));
        const xcb_window_t browser = window(QRect(360, 300, 50, 50), QByteArray("browser\0Browser\0", 16));
        setActiveWindow(editor);
        QCOMPARE(activeApp(), QVariant(QStringLiteral("Editor")));
        setActiveWindow(browser);
        QCOMPARE(activeApp(), QVariant(QStringLiteral("Browser")));
    }

    void windowManagerReportsNoActiveWindow() {
        setFocus(window(QRect(300, 300, 50, 50), QByteArray("f\0Focused\0", 10)));
        setActiveWindow(XCB_WINDOW_NONE);
        QCOMPARE(activeApp(), QVariant());
    }

    void activeWindowThatIsGone() {
        const xcb_window_t gone = window(QRect(300, 300, 50, 50), QByteArray("gone\0Gone\0", 10));
        setActiveWindow(gone);
        xcb_destroy_window(x.get(), gone);
        windows.removeAll(gone);
        syncX(x);
        QCOMPARE(activeApp(), QVariant());
    }

    void withoutWindowManagerTheFocusedWindowCounts() {
        removeActiveWindowProperty();
        setFocus(window(QRect(300, 300, 50, 50), QByteArray("term\0XTerm\0", 11)));
        QCOMPARE(activeApp(), QVariant(QStringLiteral("XTerm")));
    }

    void focusOnAChildWindowNamesItsTopLevel() {
        removeActiveWindowProperty();
        const xcb_window_t top = window(QRect(300, 300, 80, 80), QByteArray("app\0App\0", 8));
        const xcb_window_t child = xcb_generate_id(x.get());
        xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, child, top, 10, 10, 20, 20, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, x.screen()->root_visual, 0, nullptr);
        xcb_map_window(x.get(), child);
        syncX(x);
        setFocus(child);
        QCOMPARE(activeApp(), QVariant(QStringLiteral("App")));
    }

    void noFocusedWindowGivesNothing_data() {
        QTest::addColumn<quint32>("focus");
        QTest::newRow("pointer root") << quint32(XCB_INPUT_FOCUS_POINTER_ROOT);
        QTest::newRow("none") << quint32(XCB_NONE);
    }

    void noFocusedWindowGivesNothing() {
        QFETCH(quint32, focus);
        removeActiveWindowProperty();
        setFocus(focus);
        QCOMPARE(activeApp(), QVariant());
    }

    void otherMethodsAreNotImplemented() {
        const ChannelResponse response = callChannel(*messenger, channel, QStringLiteral("getActiveWindow"));
        QCOMPARE(response.kind, ChannelResponse::Kind::NotImplemented);
    }
};

QTEST_GUILESS_MAIN(TestSystemChannelHandler)
#include "tst_system_channel_handler.moc"
