#include "platform/system_tray.h"

#include <QAction>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace velmora {

namespace {

// Bundled assets live in the resources; a plain path is taken as it is.
QString resolveAsset(const QString &path) {
    const QString bundled = QStringLiteral(":/") + path;
    return QFile::exists(bundled) ? bundled : path;
}

// A template image keeps only its shape; the colour is the panel's text colour as far as the
// application can know it (the desktop's palette), so it reads on dark and light panels.
QPixmap tinted(const QPixmap &source, const QColor &colour) {
    QPixmap out(source.size());
    out.setDevicePixelRatio(source.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawPixmap(0, 0, source);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), colour);
    return out;
}

} // namespace

QtSystemTray::QtSystemTray(QObject *parent)
    : QObject(parent), m_icon(std::make_unique<QSystemTrayIcon>()), m_menu(std::make_unique<QMenu>()) {
    m_menu->setObjectName(QStringLiteral("TrayMenu"));
    m_menu->setAccessibleName(QStringLiteral("Velmora tray menu"));
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // The tray reports a finished click, not the press and release apart.
                const auto listeners = m_listeners;
                for (SystemTrayListener *listener : listeners) {
                    if (reason == QSystemTrayIcon::Trigger) {
                        listener->onTrayIconMouseDown();
                        listener->onTrayIconMouseUp();
                    } else if (reason == QSystemTrayIcon::Context) {
                        listener->onTrayIconRightMouseDown();
                        listener->onTrayIconRightMouseUp();
                    }
                }
            });
}

QtSystemTray::~QtSystemTray() = default;

void QtSystemTray::setIcon(const QString &assetPath, bool isTemplate, TrayIconPosition position, int size) {
    Q_UNUSED(position); // the title is not drawn beside the icon here
    QPixmap pixmap(resolveAsset(assetPath));
    if (!pixmap.isNull() && size > 0)
        pixmap = pixmap.scaled(size * 2, size * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!pixmap.isNull() && isTemplate)
        pixmap = tinted(pixmap, QGuiApplication::palette().color(QPalette::WindowText));
    QIcon icon(pixmap);
    icon.setIsMask(isTemplate);
    m_icon->setIcon(icon);
    m_icon->show();
}

void QtSystemTray::setToolTip(const QString &toolTip) {
    m_icon->setToolTip(toolTip);
}

void QtSystemTray::setContextMenu(QList<TrayMenuItem> items) {
    m_menu->clear();
    int id = 0;
    for (TrayMenuItem &item : items) {
        item.id = ++id;
        if (item.type == QLatin1String("separator")) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(item.label);
        action->setObjectName(item.key);
        action->setEnabled(!item.disabled);
        // Told once the menu has finished with the click: a listener may rebuild the menu, which
        // deletes this very action.
        connect(
            action, &QAction::triggered, this,
            [this, item] {
                const auto listeners = m_listeners;
                for (SystemTrayListener *listener : listeners)
                    listener->onTrayMenuItemClick(item);
            },
            Qt::QueuedConnection);
    }
}

void QtSystemTray::popUpContextMenu() {
    // A right click already opens the menu through the tray itself.
    if (!m_menu->isVisible())
        m_menu->popup(QCursor::pos());
}

void QtSystemTray::addListener(SystemTrayListener *listener) {
    if (listener && !m_listeners.contains(listener))
        m_listeners.append(listener);
}

} // namespace velmora
