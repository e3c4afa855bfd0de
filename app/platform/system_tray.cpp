#include "platform/system_tray.h"

#include "platform/desktop_portal.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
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

// A template image keeps only its shape, drawn in one colour that reads on the panel.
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

// The desktop portal's settings: read by desktops of every kind (GNOME, KDE, Cinnamon, ...).
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

} // namespace

QtSystemTray::QtSystemTray(QObject *parent)
    : QObject(parent), m_icon(std::make_unique<QSystemTrayIcon>()), m_menu(std::make_unique<QMenu>()) {
    m_menu->setObjectName(QStringLiteral("TrayMenu"));
    m_menu->setAccessibleName(QCoreApplication::translate("velmora::QtSystemTray", "Velmora tray menu"));
    m_icon->setContextMenu(m_menu.get());
    // The desktop's style may change while the icon is shown.
    qApp->installEventFilter(this);
    askPortalColorScheme();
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

void QtSystemTray::askPortalColorScheme() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Told of later changes; until the first answer there is no preference.
    // The slot's value type is only declared where the slot is, so D-Bus finds it by its name,
    // which is known once the type is registered; without that the connection fails silently.
    qRegisterMetaType<QDBusVariant>();
    bus.connect(desktop_portal::service(), desktop_portal::path(), portalSettings,
                QStringLiteral("SettingChanged"), this,
                SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    // Not waited for: starting the portal can take seconds. The call is this object's child, so
    // an answer that comes after the tray is gone goes nowhere. No portal, or one without the
    // setting: an error, and no preference stays.
    QDBusMessage read = QDBusMessage::createMethodCall(desktop_portal::service(), desktop_portal::path(),
                                                       portalSettings, QStringLiteral("Read"));
    read << appearanceGroup << colorSchemeKey;
    auto *call = new PortalCall(bus, desktop_portal::service(), this);
    connect(call, &PortalCall::settled, this, [this, call] {
        call->deleteLater();
        if (call->outcome() == PortalCall::Outcome::Answered)
            setColorScheme(colorSchemeFromPortal(call->reply().arguments().value(0)));
    });
    call->send(read, QString(), std::chrono::seconds(25));
}

void QtSystemTray::onPortalSettingChanged(const QString &group, const QString &key,
                                          const QDBusVariant &value) {
    if (group == appearanceGroup && key == colorSchemeKey)
        setColorScheme(colorSchemeFromPortal(QVariant::fromValue(value)));
}

QString QtSystemTray::colorSchemeFromPortal(const QVariant &value) {
    QVariant inner = value;
    while (inner.metaType() == QMetaType::fromType<QDBusVariant>())
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    if (inner.metaType() != QMetaType::fromType<uint>())
        return QString();
    switch (inner.toUInt()) {
    case 1:
        return QStringLiteral("prefer-dark");
    case 2:
        return QStringLiteral("prefer-light");
    default:
        return QString();
    }
}

void QtSystemTray::setColorScheme(const QString &colorScheme) {
    if (colorScheme == m_colorScheme)
        return;
    m_colorScheme = colorScheme;
    if (!m_assetPath.isEmpty())
        render();
    emit colorSchemeChanged(m_colorScheme);
}

void QtSystemTray::setIcon(const QString &assetPath, bool isTemplate, TrayIconPosition position, int size) {
    Q_UNUSED(position); // the title is not drawn beside the icon here
    m_assetPath = assetPath;
    m_isTemplate = isTemplate;
    m_size = size;
    render();
    m_icon->show();
}

void QtSystemTray::render() {
    QPixmap pixmap(resolveAsset(m_assetPath));
    if (!pixmap.isNull() && m_size > 0)
        pixmap = pixmap.scaled(m_size * 2, m_size * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!pixmap.isNull() && m_isTemplate)
        pixmap = tinted(pixmap, templateColour(panelIsDark()));
    m_icon->setIcon(QIcon(pixmap));
}

bool QtSystemTray::panelIsDark(const QString &currentDesktop, const QString &colorScheme,
                               const QColor &windowColour) {
    const QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (desktops.contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
        return true;
    if (colorScheme == QLatin1String("prefer-dark"))
        return true;
    if (colorScheme == QLatin1String("prefer-light"))
        return false;
    return windowColour.lightness() < 128;
}

bool QtSystemTray::panelIsDark() const {
    return panelIsDark(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), m_colorScheme,
                       QGuiApplication::palette().color(QPalette::Window));
}

QColor QtSystemTray::templateColour(bool darkPanel) {
    return darkPanel ? QColor(0xF5, 0xF5, 0xF7) : QColor(0x1A, 0x1A, 0x27);
}

bool QtSystemTray::eventFilter(QObject *watched, QEvent *event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_assetPath.isEmpty())
        render();
    return QObject::eventFilter(watched, event);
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
