// GLib's headers first: they name struct members "signals", which Qt defines as a macro.
#include <gio/gio.h>

#include "platform/glib_network_watch.h"

#include <QAbstractEventDispatcher>
#include <QThread>

namespace velmora {
namespace {
void onNetworkChanged(GNetworkMonitor *, gboolean, gpointer onChange) {
    (*static_cast<std::function<void()> *>(onChange))();
}
} // namespace

std::unique_ptr<GlibNetworkWatch> GlibNetworkWatch::start(std::function<void()> onChange) {
    // GLib's sources reach this thread's loop only through Qt's GLib event dispatcher, which
    // runs GLib's default context (the one the default monitor attaches its source to). With
    // another dispatcher (QT_NO_GLIB, a custom loop) the signal would never be delivered.
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib"))
        return nullptr;
    GNetworkMonitor *monitor = g_network_monitor_get_default();
    if (!monitor)
        return nullptr;
    // The base monitor is GLib's answer when it cannot watch anything: it never changes. (Its
    // type is not public; its name is stable.)
    if (g_strcmp0(G_OBJECT_TYPE_NAME(monitor), "GNetworkMonitorBase") == 0)
        return nullptr;
    std::unique_ptr<GlibNetworkWatch> watch(new GlibNetworkWatch());
    watch->m_onChange = std::make_unique<std::function<void()>>(std::move(onChange));
    watch->m_monitor = g_object_ref(monitor);
    watch->m_type = QString::fromLatin1(G_OBJECT_TYPE_NAME(monitor));
    watch->m_handler =
        g_signal_connect(monitor, "network-changed", G_CALLBACK(onNetworkChanged), watch->m_onChange.get());
    return watch;
}

GlibNetworkWatch::~GlibNetworkWatch() {
    if (!m_monitor)
        return;
    g_signal_handler_disconnect(static_cast<GNetworkMonitor *>(m_monitor), m_handler);
    g_object_unref(m_monitor);
}

} // namespace velmora
