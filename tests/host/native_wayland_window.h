#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// A native Wayland window (the wayland_window helper, WAYLAND_WINDOW) with the given app id, for
// as long as the object lives. The compositor reports the app id as the window's class.
class NativeWaylandWindow {
public:
    explicit NativeWaylandWindow(const QString &appId) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(WAYLAND_WINDOW), {appId, QStringLiteral("#3366cc")});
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
