#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A native Wayland window (the wayland_window helper, WAYLAND_WINDOW) with the given app id, for
// as long as the object lives. The compositor reports the app id as the window's class. A
// redrawing one draws its same pixels anew all the time, as a window with a blinking caret does.
class NativeWaylandWindow {
public:
    explicit NativeWaylandWindow(const QString &appId, bool redrawing = false) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_process.setProcessEnvironment(environment);
        QStringList arguments{appId, QStringLiteral("#3366cc")};
        if (redrawing)
            arguments << QStringLiteral("redrawing");
        m_process.start(QStringLiteral(WAYLAND_WINDOW), arguments);
    }
    ~NativeWaylandWindow() {
        m_process.kill();
        m_process.waitForFinished();
    }
    NativeWaylandWindow(const NativeWaylandWindow &) = delete;
    NativeWaylandWindow &operator=(const NativeWaylandWindow &) = delete;

    bool started() { return m_process.waitForStarted(); }

private:
    QProcess m_process;
};
