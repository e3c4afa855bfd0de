#include "linux/compositor_idle_source.h"

#include "linux/host_log.h"
#include "linux/wayland_client.h"

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <wayland-client.h>

#include <algorithm>

namespace velmora {

namespace {

constexpr const char *mutterPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char *mutterInterface = "org.gnome.Mutter.IdleMonitor";

void onIdled(void *data, ext_idle_notification_v1 *) {
    static_cast<WaylandIdleSource *>(data)->report(true);
}
void onResumed(void *data, ext_idle_notification_v1 *) {
    static_cast<WaylandIdleSource *>(data)->report(false);
}
void onKdeIdle(void *data, org_kde_kwin_idle_timeout *) {
    static_cast<WaylandIdleSource *>(data)->report(true);
}
void onKdeResumed(void *data, org_kde_kwin_idle_timeout *) {
    static_cast<WaylandIdleSource *>(data)->report(false);
}

const ext_idle_notification_v1_listener notificationListener = {
    .idled = &onIdled,
    .resumed = &onResumed,
};
const org_kde_kwin_idle_timeout_listener kdeTimeoutListener = {
    .idle = &onKdeIdle,
    .resumed = &onKdeResumed,
};

} // namespace

WaylandIdleSource::WaylandIdleSource(std::shared_ptr<WaylandClient> client) : m_client(std::move(client)) {
    m_notifier = static_cast<ext_idle_notifier_v1 *>(m_client->bind(&ext_idle_notifier_v1_interface, 1));
    if (!m_notifier)
        m_kdeIdle = static_cast<org_kde_kwin_idle *>(m_client->bind(&org_kde_kwin_idle_interface, 1));
}

WaylandIdleSource::~WaylandIdleSource() {
    stop();
    if (m_notifier)
        ext_idle_notifier_v1_destroy(m_notifier);
    if (m_kdeIdle)
        org_kde_kwin_idle_destroy(m_kdeIdle);
    m_client->flush();
}

bool WaylandIdleSource::isOffered(const WaylandClient &client) {
    return client.offers("wl_seat") && (client.offers(ext_idle_notifier_v1_interface.name) ||
                                        client.offers(org_kde_kwin_idle_interface.name));
}

bool WaylandIdleSource::start(std::chrono::milliseconds after, Changed changed) {
    stop();
    wl_seat *seat = m_client->seat();
    if (!seat || m_client->isBroken())
        return false;
    m_changed = std::move(changed);
    const auto timeout = uint32_t(std::max<std::chrono::milliseconds::rep>(after.count(), 1));
    if (m_notifier) {
        m_notification = ext_idle_notifier_v1_get_idle_notification(m_notifier, timeout, seat);
        ext_idle_notification_v1_add_listener(m_notification, &notificationListener, this);
    } else if (m_kdeIdle) {
        m_kdeTimeout = org_kde_kwin_idle_get_idle_timeout(m_kdeIdle, seat, timeout);
        org_kde_kwin_idle_timeout_add_listener(m_kdeTimeout, &kdeTimeoutListener, this);
    } else {
        return false;
    }
    m_client->flush();
    return true;
}

void WaylandIdleSource::stop() {
    if (m_notification) {
        ext_idle_notification_v1_destroy(m_notification);
        m_notification = nullptr;
    }
    if (m_kdeTimeout) {
        org_kde_kwin_idle_timeout_release(m_kdeTimeout);
        m_kdeTimeout = nullptr;
    }
    m_changed = nullptr;
    m_client->flush();
}

bool WaylandIdleSource::isAlive() const {
    return !m_client->isBroken();
}

QString WaylandIdleSource::name() const {
    return m_notifier ? QString::fromLatin1(ext_idle_notifier_v1_interface.name)
                      : QString::fromLatin1(org_kde_kwin_idle_interface.name);
}

void WaylandIdleSource::report(bool idle) {
    if (m_changed)
        m_changed(idle);
}

MutterIdleSource::MutterIdleSource(QDBusConnection bus, QString service)
    : m_bus(std::move(bus)), m_service(std::move(service)) {}

MutterIdleSource::~MutterIdleSource() {
    stop();
}

bool MutterIdleSource::start(std::chrono::milliseconds after, Changed changed) {
    stop();
    m_changed = std::move(changed);
    m_refused = false;
    m_bus.connect(m_service, QString::fromLatin1(mutterPath), QString::fromLatin1(mutterInterface),
                  QStringLiteral("WatchFired"), this, SLOT(onWatchFired(uint)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(m_service, QString::fromLatin1(mutterPath),
                                       QString::fromLatin1(mutterInterface), QStringLiteral("AddIdleWatch"));
    call << quint64(after.count());
    addWatch(call, &m_idleWatch);
    return true;
}

void MutterIdleSource::addWatch(QDBusMessage call, uint *took) {
    const quint64 generation = m_generation;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation, took] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (generation != m_generation) {
            // Stopped or started anew meanwhile: the watch is nobody's.
            if (reply.isValid())
                removeWatch(reply.value());
            return;
        }
        if (!reply.isValid()) {
            hostLog(QStringLiteral("GNOME's idle monitor refused a watch: ") + reply.error().message());
            m_refused = true;
            return;
        }
        *took = reply.value();
    });
}

void MutterIdleSource::removeWatch(uint id) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(m_service, QString::fromLatin1(mutterPath),
                                       QString::fromLatin1(mutterInterface), QStringLiteral("RemoveWatch"));
    call << id;
    m_bus.call(call, QDBus::NoBlock);
}

void MutterIdleSource::stop() {
    ++m_generation;
    m_bus.disconnect(m_service, QString::fromLatin1(mutterPath), QString::fromLatin1(mutterInterface),
                     QStringLiteral("WatchFired"), this, SLOT(onWatchFired(uint)));
    for (uint *watch : {&m_idleWatch, &m_activeWatch}) {
        if (*watch) {
            removeWatch(*watch);
            *watch = 0;
        }
    }
    m_changed = nullptr;
}

void MutterIdleSource::onWatchFired(uint id) {
    if (id == 0 || !m_changed)
        return;
    if (id == m_idleWatch) {
        // An active watch fires once, on the first input after it was added.
        addWatch(QDBusMessage::createMethodCall(m_service, QString::fromLatin1(mutterPath),
                                                QString::fromLatin1(mutterInterface),
                                                QStringLiteral("AddUserActiveWatch")),
                 &m_activeWatch);
        m_changed(true);
    } else if (id == m_activeWatch) {
        m_activeWatch = 0;
        m_changed(false);
    }
}

std::unique_ptr<CompositorIdleSource> makeCompositorIdleSource(const std::shared_ptr<WaylandClient> &client,
                                                               const QDBusConnection &bus,
                                                               bool mutterIdleMonitorOffered) {
    if (client && WaylandIdleSource::isOffered(*client))
        return std::make_unique<WaylandIdleSource>(client);
    if (mutterIdleMonitorOffered)
        return std::make_unique<MutterIdleSource>(bus);
    return nullptr;
}

} // namespace velmora
