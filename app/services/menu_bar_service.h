#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "features/tracker/tracker_provider.h"
#include "platform/system_tray.h"
#include "velmora_app_export.h"

namespace velmora {

class WindowManager;

// The tray item: the running time of the tracker, and a menu to pause, resume, bring up the
// window or quit without opening the window first.
class VELMORA_APP_EXPORT MenuBarService : public QObject, public SystemTrayListener {
    Q_OBJECT
public:
    static constexpr const char *iconAsset = "assets/tray/clock.png";

    // `windowManager` is asked for the application window when the menu brings it up.
    MenuBarService(SystemTray &tray, std::function<WindowManager &()> windowManager,
                   QObject *parent = nullptr);

    void attach(TrackerProvider &tracker);

    QString title() const { return m_title; }
    QString toolTip() const { return m_toolTip; }
    const QList<TrayMenuItem> &menu() const { return m_menu; }
    bool isAttached() const { return m_attached; }

    void onTrayIconMouseDown() override;
    void onTrayIconRightMouseDown() override;
    void onTrayMenuItemClick(const TrayMenuItem &item) override;

private:
    void _onTrackerChanged();
    void _render();
    QList<TrayMenuItem> _buildMenu(const TrackerProvider &tracker) const;
    void _setIcon();
    QCoro::Task<> _showWindow();

    SystemTray &m_tray;
    std::function<WindowManager &()> m_windowManager;
    QPointer<TrackerProvider> m_tracker;
    std::optional<TimerStatus> m_lastStatus;
    bool m_attached = false;
    QString m_title;
    QString m_toolTip;
    QList<TrayMenuItem> m_menu;
};

} // namespace velmora
