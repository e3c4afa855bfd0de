#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

struct ext_idle_notifier_v1;
struct ext_idle_notification_v1;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;

namespace velmora {

class WaylandClient;

// Tells when the user stops and starts using the keyboard and the pointer, as the compositor sees
// it. On Wayland this is all a client may know of input in other applications: no key, no click,
// only "no input for so long" and "input again".
class CompositorIdleSource {
public:
    // True when the user has been without input for the watch's time, false on input again.
    using Changed = std::function<void(bool idle)>;

    virtual ~CompositorIdleSource() = default;
    // Reports idle after `after` without input and active on the next input; false when the
    // source cannot watch (then nothing is reported).
    virtual bool start(std::chrono::milliseconds after, Changed changed) = 0;
    virtual void stop() = 0;
    // For the log: which interface reports.
    virtual QString name() const = 0;
    // False once the source is gone (the compositor or the service ended): make a new one.
    virtual bool isAlive() const { return true; }
};

// The Wayland idle protocols: ext-idle-notify-v1 (the standard one, sway 1.8 and later, KDE
// Plasma 6, Hyprland, …), else KDE's org_kde_kwin_idle (KWin, sway 1.7).
class WaylandIdleSource final : public CompositorIdleSource {
public:
    explicit WaylandIdleSource(std::shared_ptr<WaylandClient> client);
    ~WaylandIdleSource() override;

    // Whether the compositor offers either protocol and a seat.
    static bool isOffered(const WaylandClient &client);

    bool start(std::chrono::milliseconds after, Changed changed) override;
    void stop() override;
    QString name() const override;
    bool isAlive() const override;

    void report(bool idle);

private:
    std::shared_ptr<WaylandClient> m_client;
    Changed m_changed;
    ext_idle_notifier_v1 *m_notifier = nullptr;
    ext_idle_notification_v1 *m_notification = nullptr;
    org_kde_kwin_idle *m_kdeIdle = nullptr;
    org_kde_kwin_idle_timeout *m_kdeTimeout = nullptr;
};

// GNOME Shell's idle monitor on the session bus (org.gnome.Mutter.IdleMonitor): GNOME offers no
// Wayland idle protocol to applications. Its watches are added without waiting on the bus, so a
// slow shell never holds up the thread the host answers on: a watch the monitor refuses marks the
// source as gone, and the next one is tried later.
class MutterIdleSource final : public QObject, public CompositorIdleSource {
    Q_OBJECT
public:
    static constexpr const char *defaultService = "org.gnome.Mutter.IdleMonitor";

    explicit MutterIdleSource(QDBusConnection bus, QString service = QString::fromLatin1(defaultService));
    ~MutterIdleSource() override;

    bool start(std::chrono::milliseconds after, Changed changed) override;
    void stop() override;
    QString name() const override { return QStringLiteral("org.gnome.Mutter.IdleMonitor"); }
    bool isAlive() const override { return !m_refused; }

private Q_SLOTS:
    void onWatchFired(uint id);

private:
    // Asks for a watch; `took` gets its id once the monitor answers with one, unless the source
    // was stopped or started again meanwhile (then the watch is removed).
    void addWatch(QDBusMessage call, uint *took);
    void removeWatch(uint id);

    QDBusConnection m_bus;
    QString m_service;
    Changed m_changed;
    uint m_idleWatch = 0;
    uint m_activeWatch = 0;
    // Counts starts and stops: an answer for an earlier one is stale.
    quint64 m_generation = 0;
    bool m_refused = false;
};

// The first idle source this session has: the Wayland protocols through the client (when there is
// one), else GNOME's monitor on the bus when it is there. Nothing when neither is.
std::unique_ptr<CompositorIdleSource> makeCompositorIdleSource(const std::shared_ptr<WaylandClient> &client,
                                                               const QDBusConnection &bus,
                                                               bool mutterIdleMonitorOffered);

} // namespace velmora
