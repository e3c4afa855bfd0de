#pragma once

#include "platform/system_tray.h"

#include <QList>
#include <QStringList>

#include <algorithm>

// A tray that records what it is told and lets the test click its menu.
class FakeTray final : public velmora::SystemTray {
public:
    QStringList calls;
    QString title;
    QString toolTip;
    QList<velmora::TrayMenuItem> menu;
    int menusSet = 0;
    int popUps = 0;
    QList<velmora::SystemTrayListener *> listeners;

    void setIcon(const QString &path, bool isTemplate, velmora::TrayIconPosition position,
                 int size) override {
        calls << QStringLiteral("icon %1 template=%2 left=%3 %4")
                     .arg(path)
                     .arg(isTemplate)
                     .arg(position == velmora::TrayIconPosition::left)
                     .arg(size);
    }
    void setTitle(const QString &text) override { title = text; }
    void setToolTip(const QString &text) override { toolTip = text; }
    void setContextMenu(QList<velmora::TrayMenuItem> items) override {
        menu = items;
        ++menusSet;
    }
    void popUpContextMenu() override { ++popUps; }
    void addListener(velmora::SystemTrayListener *listener) override { listeners << listener; }

    QStringList labels() const {
        QStringList out;
        for (const auto &i : menu)
            out << (i.type == "separator" ? QStringLiteral("---") : i.label);
        return out;
    }
    void click(const QString &key) {
        // A click may rebuild the menu: take the item out first.
        const auto it = std::find_if(menu.begin(), menu.end(),
                                     [&](const velmora::TrayMenuItem &i) { return i.key == key; });
        if (it == menu.end())
            return;
        const velmora::TrayMenuItem item = *it;
        for (auto *l : listeners)
            l->onTrayMenuItemClick(item);
    }
};
