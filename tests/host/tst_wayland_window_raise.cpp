// In a Wayland session the window goes through Xwayland; "Open Velmora" from the tray (show, then
// focus) must bring it to the front over a native Wayland window that has the focus. Runs in the
// headless sway of tests/support/wayland_session.sh.

#include "platform/window_manager.h"

#include "wait.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

using namespace velmora;

namespace {

// The title of the window sway gives the keyboard focus to, from its layout tree.
QString focusedTitle(const QJsonObject &node) {
    if (node.value(QStringLiteral("focused")).toBool())
        return node.value(QStringLiteral("name")).toString();
    for (const char *key : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(key)).toArray()) {
            const QString title = focusedTitle(child.toObject());
            if (!title.isEmpty())
                return title;
        }
    }
    return {};
}

QString focusedTitle() {
    QProcess swaymsg;
    swaymsg.start(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
    if (!swaymsg.waitForFinished(5000))
        return {};
    return focusedTitle(QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).object());
}

} // namespace

class TestWaylandWindowRaise : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openFromTheTrayRaisesTheWindow() {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Velmora Desktop"));
        window.resize(360, 500);
        QtWindowManager windows(&window);
        awaitTask(windows.show());
        QTRY_COMPARE_WITH_TIMEOUT(focusedTitle(), QStringLiteral("Velmora Desktop"), 10000);

        // Another application, a native Wayland one, takes the focus.
        QProcess other;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.wayland=false"));
        environment.remove(QStringLiteral("DISPLAY"));
        other.setProcessEnvironment(environment);
        other.start(QStringLiteral(WAYLAND_WINDOW),
                    {QStringLiteral("com.velmora.Other"), QStringLiteral("#6a1b9a")});
        QTRY_COMPARE_WITH_TIMEOUT(focusedTitle(), QStringLiteral("wayland_window"), 10000);

        // What the tray's "Open Velmora" does.
        awaitTask(windows.show());
        awaitTask(windows.focus());
        QTRY_COMPARE_WITH_TIMEOUT(focusedTitle(), QStringLiteral("Velmora Desktop"), 10000);
        other.terminate();
        other.waitForFinished(5000);
    }
};

int main(int argc, char **argv) {
    // Asked only for its functions (tests/check_test_slots.sh): no session needed.
    if (std::any_of(argv, argv + argc, [](const char *a) { return std::strcmp(a, "-functions") == 0; })) {
        QCoreApplication listing(argc, argv);
        TestWaylandWindowRaise test;
        return QTest::qExec(&test, argc, argv);
    }
    // As the velmora program does in a Wayland session with Xwayland.
    const QByteArray xwayland = qgetenv("VELMORA_XWAYLAND_DISPLAY");
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || xwayland.isEmpty()) {
        std::puts("SKIP: needs the Wayland session of tests/support/wayland_session.sh with Xwayland");
        return 77;
    }
    qputenv("DISPLAY", xwayland);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    TestWaylandWindowRaise test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland_window_raise.moc"
