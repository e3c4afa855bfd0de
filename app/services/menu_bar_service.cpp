#include "services/menu_bar_service.h"

#include <QCoreApplication>

#include "platform/window_manager.h"
#include "shared/async.h"

namespace velmora {

namespace {

TrayMenuItem item(const QString &key, const QString &label, bool disabled = false) {
    TrayMenuItem out;
    out.key = key;
    out.label = label;
    out.disabled = disabled;
    return out;
}

TrayMenuItem separator() {
    TrayMenuItem out;
    out.type = QStringLiteral("separator");
    return out;
}

} // namespace

MenuBarService::MenuBarService(SystemTray &tray, std::function<WindowManager &()> windowManager,
                               QObject *parent)
    : QObject(parent), m_tray(tray), m_windowManager(std::move(windowManager)) {}

void MenuBarService::attach(TrackerProvider &tracker) {
    if (m_tracker && m_tracker != &tracker)
        disconnect(m_tracker, nullptr, this, nullptr);
    m_tracker = &tracker;
    if (!m_attached) {
        m_attached = true;
        m_tray.addListener(this);
        _setIcon();
    }
    connect(&tracker, &TrackerProvider::changed, this, &MenuBarService::_onTrackerChanged,
            Qt::UniqueConnection);
    m_lastStatus.reset();
    _render();
}

void MenuBarService::_onTrackerChanged() {
    _render();
}

void MenuBarService::_setIcon() {
    m_tray.setIcon(QLatin1String(iconAsset), true, TrayIconPosition::left, 18);
}

void MenuBarService::_render() {
    if (!m_tracker)
        return;
    m_title = m_tracker->formattedElapsed();
    m_tray.setTitle(m_title);
    m_toolTip = QCoreApplication::translate("velmora::MenuBarService", "Velmora · ") + m_title;
    m_tray.setToolTip(m_toolTip);
    const TimerStatus status = m_tracker->status();
    if (m_lastStatus == status)
        return;
    m_lastStatus = status;
    m_menu = _buildMenu(*m_tracker);
    m_tray.setContextMenu(m_menu);
}

QList<TrayMenuItem> MenuBarService::_buildMenu(const TrackerProvider &tracker) const {
    const TimerStatus status = tracker.status();
    QList<TrayMenuItem> items;
    items << item(QStringLiteral("time"), tracker.formattedElapsed(), true) << separator();
    if (status == TimerStatus::active)
        items << item(QStringLiteral("pause"),
                      QCoreApplication::translate("velmora::MenuBarService", "Pause"));
    if (status == TimerStatus::paused)
        items << item(QStringLiteral("resume"),
                      QCoreApplication::translate("velmora::MenuBarService", "Resume"));
    if (status == TimerStatus::active || status == TimerStatus::paused)
        items << item(QStringLiteral("end"),
                      QCoreApplication::translate("velmora::MenuBarService", "End Session…"));
    items << item(QStringLiteral("open"),
                  QCoreApplication::translate("velmora::MenuBarService", "Open Velmora"))
          << separator()
          << item(QStringLiteral("quit"),
                  QCoreApplication::translate("velmora::MenuBarService", "Quit Velmora"));
    return items;
}

void MenuBarService::onTrayIconMouseDown() {
    m_tray.popUpContextMenu();
}

void MenuBarService::onTrayIconRightMouseDown() {
    m_tray.popUpContextMenu();
}

void MenuBarService::onTrayMenuItemClick(const TrayMenuItem &clicked) {
    if (!m_tracker)
        return;
    const QString &key = clicked.key;
    if (key == QLatin1String("pause")) {
        spawn(m_tracker->pause());
    } else if (key == QLatin1String("resume")) {
        spawn(m_tracker->resume());
    } else if (key == QLatin1String("end") || key == QLatin1String("open")) {
        // Ending happens in the window, where the session's result is shown.
        spawn(_showWindow());
    } else if (key == QLatin1String("quit")) {
        // The running session stays as it is; its saved snapshot is there at the next start.
        spawn(m_windowManager().destroy());
    }
}

QCoro::Task<> MenuBarService::_showWindow() {
    WindowManager &windows = m_windowManager();
    co_await windows.show();
    co_await windows.focus();
}

} // namespace velmora
