#pragma once

#include <QObject>

#include <functional>

#include "velmora_app_export.h"

class QDBusServiceWatcher;
class QWidget;

namespace velmora {

// Whether the desktop shows tray items at all: a StatusNotifier host or an XEmbed tray. Stock
// GNOME offers neither, and then the application window is the only way back in. Looked at again
// whenever a StatusNotifier watcher comes or goes on the session bus, and whenever asked.
class VELMORA_APP_EXPORT TrayPresence : public QObject {
    Q_OBJECT
public:
    // `probe` answers whether a tray is there now (the system's answer unless a test gives one).
    explicit TrayPresence(std::function<bool()> probe = {}, QObject *parent = nullptr);
    ~TrayPresence() override;

    bool available() const { return m_available; }
    // Asks again; emits availabilityChanged() when the answer differs.
    bool recheck();

signals:
    void availabilityChanged(bool available);

private:
    std::function<bool()> m_probe;
    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_available = false;
};

// Without a tray, closing the window would leave a running session with no way back to it, so
// closing minimizes the window instead while a session runs. The first time that rule is in force
// the log says why.
class VELMORA_APP_EXPORT WindowCloseGuard : public QObject {
    Q_OBJECT
public:
    WindowCloseGuard(QWidget &window, TrayPresence &tray, std::function<bool()> sessionRunning,
                     QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void explainOnce();

    QWidget &m_window;
    TrayPresence &m_tray;
    std::function<bool()> m_sessionRunning;
    bool m_explained = false;
};

} // namespace velmora
