#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace velmora {

// GLib's network monitor (GNetworkMonitor), which hears the kernel's route and address changes
// over netlink, or NetworkManager's changes when that runs. Only a trigger: what the machine has
// is read elsewhere.
class GlibNetworkWatch {
public:
    // Nothing when the event loop does not dispatch GLib's sources (so the signal would never
    // come) or when GLib has no monitor that can tell a change.
    static std::unique_ptr<GlibNetworkWatch> start(std::function<void()> onChange);
    ~GlibNetworkWatch();
    GlibNetworkWatch(const GlibNetworkWatch &) = delete;
    GlibNetworkWatch &operator=(const GlibNetworkWatch &) = delete;

    // GLib's type name of the monitor, for the log ("GNetworkMonitorNetlink", ...).
    QString monitorType() const { return m_type; }

private:
    GlibNetworkWatch() = default;

    // Owned here, handed to GLib as the handler's data.
    std::unique_ptr<std::function<void()>> m_onChange;
    void *m_monitor = nullptr; // GNetworkMonitor, one reference held
    unsigned long m_handler = 0;
    QString m_type;
};

} // namespace velmora
