#include "shared/desktop_menu_bar.h"

#include "build_info.h"
#include "features/settings/settings_screen.h"
#include "platform/navigator.h"

#include <QAction>
#include <QCoreApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QVBoxLayout>

namespace velmora {
namespace {

constexpr const char *menuBarName = "applicationMenuBar";
constexpr const char *menuName = "velmoraMenu";

QAction *addItem(QMenu *menu, QWidget *window, const QString &text, const char *objectName,
                 const QKeySequence &shortcut, QAction::MenuRole role) {
    QAction *action = menu->addAction(text);
    action->setObjectName(QLatin1String(objectName));
    action->setMenuRole(role);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // Also on the window itself, so the shortcut works while the menu lives in a global menu
        // bar outside the window.
        window->addAction(action);
    }
    return action;
}

void openSettingsIn(QWidget *window) {
    auto *navigator = window ? window->findChild<Navigator *>() : nullptr;
    if (!navigator)
        return;
    if (auto *wrapper = qobject_cast<DesktopMenuBar *>(navigator->currentWrapper()))
        wrapper->_openSettings();
}

} // namespace

DesktopMenuBar::DesktopMenuBar(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child) {
    setObjectName(QStringLiteral("DesktopMenuBar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
}

void DesktopMenuBar::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The menu belongs to the window; every page declares it, the first one makes it.
    applicationMenu(window());
}

QMenuBar *DesktopMenuBar::menuBarOf(QWidget *window) {
    if (!window)
        return nullptr;
    if (auto *mainWindow = qobject_cast<QMainWindow *>(window))
        return mainWindow->menuBar();
    if (auto *bar = window->findChild<QMenuBar *>(QLatin1String(menuBarName), Qt::FindDirectChildrenOnly))
        return bar;
    if (window->layout()) {
        if (auto *bar = qobject_cast<QMenuBar *>(window->layout()->menuBar()))
            return bar;
    }
    // A native (global) menu bar where the desktop offers one, otherwise a bar at the top of the
    // window, above the pages.
    auto *bar = new QMenuBar(window);
    bar->setObjectName(QLatin1String(menuBarName));
    bar->setAccessibleName(QCoreApplication::translate("velmora::DesktopMenuBar", "Application menu bar"));
    if (window->layout())
        window->layout()->setMenuBar(bar);
    return bar;
}

QMenu *DesktopMenuBar::applicationMenu(QWidget *window) {
    QMenuBar *bar = menuBarOf(window);
    if (!bar)
        return nullptr;
    if (auto *menu = bar->findChild<QMenu *>(QLatin1String(menuName)))
        return menu;

    QMenu *menu = bar->addMenu(QLatin1String(menuTitle));
    menu->setObjectName(QLatin1String(menuName));
    menu->setAccessibleName(QLatin1String(menuTitle));
    QPointer<QWidget> target(window);

    QAction *about =
        addItem(menu, window, QCoreApplication::translate("velmora::DesktopMenuBar", "About Velmora"),
                "aboutAction", {}, QAction::AboutRole);
    QObject::connect(about, &QAction::triggered, menu, [target] {
        QMessageBox::about(
            target, QCoreApplication::translate("velmora::DesktopMenuBar", "About Velmora"),
            QCoreApplication::translate("velmora::DesktopMenuBar", "<b>Velmora</b><br>Version %1 (%2)")
                .arg(QLatin1String(build::version), QLatin1String(build::buildNumber)));
    });

    menu->addSeparator();
    QAction *settings =
        addItem(menu, window, QCoreApplication::translate("velmora::DesktopMenuBar", "Settings…"),
                "settingsAction", QKeySequence(Qt::CTRL | Qt::Key_Comma), QAction::PreferencesRole);
    QObject::connect(settings, &QAction::triggered, menu, [target] { openSettingsIn(target); });

    // Hide Others has no counterpart on a Linux desktop, so the group holds Hide alone.
    menu->addSeparator();
    QAction *hide =
        addItem(menu, window, QCoreApplication::translate("velmora::DesktopMenuBar", "Hide Velmora"),
                "hideAction", QKeySequence(Qt::CTRL | Qt::Key_H), QAction::NoRole);
    QObject::connect(hide, &QAction::triggered, menu, [target] {
        if (target)
            target->showMinimized();
    });

    // Quitting leaves a running session as it is; the live session is picked up at the next start.
    menu->addSeparator();
    QAction *quit =
        addItem(menu, window, QCoreApplication::translate("velmora::DesktopMenuBar", "Quit Velmora"),
                "quitAction", QKeySequence(Qt::CTRL | Qt::Key_Q), QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, menu, [] { QCoreApplication::quit(); });
    return menu;
}

QAction *DesktopMenuBar::action(QWidget *window, const char *objectName) {
    QMenu *menu = applicationMenu(window);
    return menu ? menu->findChild<QAction *>(QLatin1String(objectName)) : nullptr;
}

void DesktopMenuBar::_openSettings() {
    Navigator *navigator = Navigator::of(this);
    if (!navigator || navigator->currentRouteName().contains(QLatin1String("SettingsScreen")))
        return;
    navigator->push(new SettingsScreen(navigator->providers()), Transition::slideFromBottom);
}

} // namespace velmora
