#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include "linux/service_presence.h"

#include <chrono>
#include <memory>
#include <optional>

namespace velmora {

// KDE Plasma keeps its window list to itself on Wayland; its window manager runs scripts,
// though. This loads a small KWin script that reports the class of each window that gets the focus
// to an object of ours on the session bus. Only KWin's own connection is listened to: any other
// program on the bus could call the object too. Nothing here waits on the bus: the script is
// loaded with calls whose answers come back later, and KWin's connection is known from its answer
// and followed through name-owner changes.
class KWinActiveWindow : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.velmora.ActiveWindow")
public:
    static constexpr const char *defaultService = "org.kde.KWin";
    static constexpr const char *objectPath = "/com/velmora/ActiveWindow";
    static constexpr const char *pluginName = "velmora-active-window";

    explicit KWinActiveWindow(QDBusConnection bus, QString service = QString::fromLatin1(defaultService));
    ~KWinActiveWindow() override;

    // Whether KWin is on the bus; nothing until the bus answered (soon after construction).
    std::optional<bool> isOffered() const { return m_presence.isPresent(); }

    // Loads and starts the script; the answers come later. Once over, isStarting() is false
    // and isStarted() tells whether KWin took the script.
    void start();
    bool isStarting() const { return m_starting; }
    bool isStarted() const { return m_started; }

    // The class of the window KWin last reported active; nothing before the first report or when
    // no window has the focus.
    std::optional<QString> activeClass() const;

    // The script, with our bus name filled in.
    static QString script(const QString &busName);

public Q_SLOTS:
    // Called by the script.
    Q_SCRIPTABLE void update(const QString &windowClass);

private:
    // A refused load is tried this many times in all, this far apart, before it counts.
    static constexpr int loadTries = 5;
    static constexpr std::chrono::milliseconds loadRetryDelay{200};

    void load(const QString &path, int triesLeft);
    QDBusMessage scriptingCall(const QString &method) const;
    void failStart(const QString &line);

    QDBusConnection m_bus;
    QString m_service;
    // Made at the first start: where KWin is not, no folder is left behind.
    std::unique_ptr<QTemporaryDir> m_folder;
    bool m_registered = false;
    bool m_starting = false;
    bool m_started = false;
    QString m_activeClass;
    // KWin's unique connection name, followed through owner changes: only its calls are taken.
    ServicePresence m_presence;
    QString m_owner;
};

} // namespace velmora
