#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "velmora_app_export.h"

class QDBusVariant;
class QMenu;
class QSystemTrayIcon;

namespace velmora {

struct VELMORA_APP_EXPORT TrayMenuItem {
    QString key;                             // empty for a separator
    QString type = QStringLiteral("normal"); // "normal" or "separator"
    QString label;
    bool disabled = false;
    int id = 0; // given by the tray when the menu is set

    bool operator==(const TrayMenuItem &) const = default;
};

// Told of what happens on the tray item.
class VELMORA_APP_EXPORT SystemTrayListener {
public:
    virtual ~SystemTrayListener() = default;
    virtual void onTrayIconMouseDown() {}
    virtual void onTrayIconMouseUp() {}
    virtual void onTrayIconRightMouseDown() {}
    virtual void onTrayIconRightMouseUp() {}
    virtual void onTrayMenuItemClick(const TrayMenuItem &item) { Q_UNUSED(item); }
};

enum class TrayIconPosition { left, right };

// The item in the desktop's notification area (system tray): an icon, a title, a tool tip and a
// context menu.
class VELMORA_APP_EXPORT SystemTray {
public:
    virtual ~SystemTray() = default;
    // `isTemplate`: a monochrome image drawn in the panel's own text colour.
    virtual void setIcon(const QString &assetPath, bool isTemplate, TrayIconPosition position, int size) = 0;
    virtual void setTitle(const QString &title) = 0;
    virtual void setToolTip(const QString &toolTip) = 0;
    // Items get their ids here, in order from 1.
    virtual void setContextMenu(QList<TrayMenuItem> items) = 0;
    virtual void popUpContextMenu() = 0;
    virtual void addListener(SystemTrayListener *listener) = 0;
};

// QSystemTrayIcon: StatusNotifierItem where the desktop offers it, XEmbed otherwise. Neither has
// a text title next to the icon, so the title only lives in this object; callers show it in the
// tool tip.
class VELMORA_APP_EXPORT QtSystemTray final : public QObject, public SystemTray {
    Q_OBJECT
public:
    explicit QtSystemTray(QObject *parent = nullptr);
    ~QtSystemTray() override;

    void setIcon(const QString &assetPath, bool isTemplate, TrayIconPosition position, int size) override;
    void setTitle(const QString &title) override { m_title = title; }
    void setToolTip(const QString &toolTip) override;
    void setContextMenu(QList<TrayMenuItem> items) override;
    void popUpContextMenu() override;
    void addListener(SystemTrayListener *listener) override;

    QString title() const { return m_title; }
    QSystemTrayIcon *icon() const { return m_icon.get(); }
    QMenu *menu() const { return m_menu.get(); }

    // Whether the panel the icon sits on is dark, so a template image is drawn light on it. GNOME
    // Shell's top bar is dark in both of its styles; elsewhere the desktop's colour-scheme setting
    // ("prefer-dark", "prefer-light", or anything else for none) decides, else the lightness of
    // the desktop palette's window colour.
    static bool panelIsDark(const QString &currentDesktop, const QString &colorScheme,
                            const QColor &windowColour);
    // The same for this desktop, with the colour scheme the desktop portal last told.
    bool panelIsDark() const;
    // The colour a template image is drawn in on a dark or a light panel.
    static QColor templateColour(bool darkPanel);

    // The desktop's colour-scheme preference as its settings portal tells it: "prefer-dark",
    // "prefer-light", or empty for none (also before the portal answered, or without a portal).
    QString colorScheme() const { return m_colorScheme; }
    // The portal's value of org.freedesktop.appearance color-scheme, in the words above: 1 is
    // dark, 2 light, anything else none. Variants inside variants (older portals) are unwrapped.
    static QString colorSchemeFromPortal(const QVariant &value);

signals:
    void colorSchemeChanged(const QString &colorScheme);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onPortalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void askPortalColorScheme();
    void setColorScheme(const QString &colorScheme);
    void render();

    QString m_assetPath;
    bool m_isTemplate = false;
    int m_size = 0;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
    QList<SystemTrayListener *> m_listeners;
    QString m_title;
    QString m_colorScheme;
};

} // namespace velmora
