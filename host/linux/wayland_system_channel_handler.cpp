#include "linux/wayland_system_channel_handler.h"

#include "linux/foreign_toplevel_watcher.h"
#include "linux/gnome_shell_active_window.h"
#include "linux/host_log.h"
#include "linux/kwin_active_window.h"
#include "linux/wayland_session.h"

namespace velmora {

WaylandSystemChannelHandler::WaylandSystemChannelHandler(Options options) : m_options(std::move(options)) {}

std::shared_ptr<WaylandSystemChannelHandler>
WaylandSystemChannelHandler::registerWith(Messenger &messenger,
                                          std::shared_ptr<WaylandSystemChannelHandler> handler) {
    messenger.setMethodCallHandler(
        QString::fromLatin1(SystemChannelHandler::channelName),
        [handler](const MethodCall &call, const MethodResult &result) { handler->handle(call, result); });
    return handler;
}

void WaylandSystemChannelHandler::handle(const MethodCall &call, const MethodResult &result) {
    if (call.method == QLatin1String("getActiveAppAdvice")) {
        adviseOnActiveApp(result);
        return;
    }
    if (call.method != QLatin1String("getActiveApp")) {
        result.notImplemented();
        return;
    }
    const std::optional<QString> name = activeApp();
    result.success(name ? QVariant(*name) : QVariant());
}

void WaylandSystemChannelHandler::adviseOnActiveApp(const MethodResult &result) {
    if (m_options.gnomeShell && !m_options.gnomeShell->isOffered()) {
        const std::weak_ptr<WaylandSystemChannelHandler> self = weak_from_this();
        m_options.gnomeShell->whenOfferKnown([self, result](bool) {
            if (const std::shared_ptr<WaylandSystemChannelHandler> handler = self.lock())
                handler->adviseOnActiveApp(result);
            else
                result.success(QVariant());
        });
        return;
    }
    // Takes the way to the active application as a capture would, so that the answer is about the
    // way this session takes.
    activeApp();
    const std::shared_ptr<GnomeShellActiveWindow> shell = m_triedGnomeShell ? m_options.gnomeShell : nullptr;
    const auto answer = [result](const GnomeShellActiveWindow &window) {
        if (window.isStarted()) {
            result.success(QVariant());
            return;
        }
        result.success(QVariantMap{
            {QStringLiteral("advice"), QStringLiteral("enableGnomeShellExtension")},
            {QStringLiteral("extension"), QString::fromLatin1(GnomeShellActiveWindow::extensionUuid)}});
    };
    if (!shell) {
        result.success(QVariant());
    } else if (!shell->isStarting()) {
        answer(*shell);
    } else {
        const GnomeShellActiveWindow *window = shell.get();
        QObject::connect(
            window, &GnomeShellActiveWindow::settled, window, [answer, window] { answer(*window); },
            Qt::SingleShotConnection);
    }
}

std::optional<QString> WaylandSystemChannelHandler::activeApp() {
    // Xwayland names its focused window only while an X client has the focus: with a Wayland
    // window focused, it has no active window.
    if (m_options.xwayland) {
        if (std::optional<QString> name = m_options.xwayland->activeApp())
            return name;
    }
    ForeignToplevelWatcher *toplevels = m_options.session ? m_options.session->toplevels() : nullptr;
    if (toplevels && toplevels->isAvailable())
        return toplevels->activatedAppId();
    if (m_options.kwin && m_options.kwin->isOffered() == true) {
        if (!m_options.kwin->isStarted() && !m_triedKWin) {
            m_triedKWin = true;
            m_options.kwin->start();
        }
        // While KWin is loading the script, nothing is known yet.
        if (m_options.kwin->isStarting())
            return std::nullopt;
        if (m_options.kwin->isStarted())
            return m_options.kwin->activeClass();
    }
    if (m_options.gnomeShell && m_options.gnomeShell->isOffered() == true) {
        // Asked once; an extension enabled later is heard from when it starts.
        if (!m_options.gnomeShell->isStarted() && !m_triedGnomeShell) {
            m_triedGnomeShell = true;
            m_options.gnomeShell->start();
        }
        // Without the extension, its own line has said how to turn it on.
        return m_options.gnomeShell->activeClass();
    }
    // The bus has not yet said whether KWin or GNOME Shell is there: nothing yet, and nothing said.
    if ((m_options.kwin && !m_options.kwin->isOffered()) ||
        (m_options.gnomeShell && !m_options.gnomeShell->isOffered()))
        return std::nullopt;
    if (!m_toldNoWindowList) {
        m_toldNoWindowList = true;
        hostLog(QStringLiteral("the active application cannot be known here: the compositor offers no "
                               "window list to applications (wlroots compositors offer "
                               "zwlr_foreign_toplevel_manager_v1, KDE Plasma runs scripts, GNOME Shell "
                               "has the Velmora extension)"));
    }
    return std::nullopt;
}

} // namespace velmora
