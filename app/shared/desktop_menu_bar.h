#pragma once

#include <QPointer>
#include <QWidget>

#include "velmora_app_export.h"

class QAction;
class QMenu;
class QMenuBar;

namespace velmora {

// The wrapper around every page that declares the application menu: one "Velmora" menu with
// About, Settings… (Ctrl+,), Hide (Ctrl+H) and Quit (Ctrl+Q). The menu lives in the menu bar of
// the window the page is shown in (the desktop's global menu where there is one) and is made
// once per window, however many pages declare it; its Settings… item acts through the wrapper
// of the page on top.
class VELMORA_APP_EXPORT DesktopMenuBar : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *menuTitle = "Velmora";

    explicit DesktopMenuBar(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }

    // Opens the settings screen over the current page, sliding up from the bottom; does nothing
    // while the settings screen is already the current page.
    void _openSettings();

    // The application menu of a window, made on first request.
    static QMenu *applicationMenu(QWidget *window);
    // The menu bar that holds it.
    static QMenuBar *menuBarOf(QWidget *window);
    // The menu's items by their object names: "aboutAction", "settingsAction", "hideAction",
    // "quitAction".
    static QAction *action(QWidget *window, const char *objectName);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPointer<QWidget> m_child;
};

} // namespace velmora
