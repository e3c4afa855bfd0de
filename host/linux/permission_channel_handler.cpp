#include "linux/permission_channel_handler.h"

#include "linux/host_log.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace velmora {

namespace {

const QString granted = QStringLiteral("granted");
const QString denied = QStringLiteral("denied");
const QString notDetermined = QStringLiteral("notDetermined");

// Answers from the event loop, never from inside the call.
void reply(const MethodResult &result, const QString &answer) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [result, answer] { result.success(answer); }, Qt::QueuedConnection);
}

void replyNotImplemented(const MethodResult &result) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [result] { result.notImplemented(); }, Qt::QueuedConnection);
}

} // namespace

std::shared_ptr<PermissionChannelHandler>
PermissionChannelHandler::registerWith(Messenger &messenger,
                                       std::shared_ptr<PermissionChannelHandler> handler) {
    if (!handler)
        handler = std::make_shared<PermissionChannelHandler>();
    messenger.setMethodCallHandler(
        QString::fromLatin1(channelName),
        [handler](const MethodCall &call, const MethodResult &result) { handler->handle(call, result); });
    return handler;
}

const QStringList &PermissionChannelHandler::browserExecutables() {
    // Debian ships Chrome's open-source build as "chromium".
    static const QStringList names{QStringLiteral("google-chrome"), QStringLiteral("google-chrome-stable"),
                                   QStringLiteral("chromium"), QStringLiteral("firefox"),
                                   QStringLiteral("firefox-esr")};
    return names;
}

void PermissionChannelHandler::handle(const MethodCall &call, const MethodResult &result) const {
    hostLog(QStringLiteral("permission method called: ") + call.method);
    const QString &method = call.method;
    if (method == QLatin1String("checkScreenCapture")) {
        reply(result, screenCapture());
    } else if (method == QLatin1String("requestScreenCapture")) {
        const QString desktop = m_options.currentDesktop;
        const bool wayland = isWayland();
        auto answered = [result, desktop, wayland](const QString &answer) {
            if (answer == denied)
                hostLog(screenCaptureAdvice(wayland, desktop));
            reply(result, answer);
        };
        if (m_options.screenCaptureConsent)
            m_options.screenCaptureConsent->request(answered);
        else
            answered(screenCapture());
    } else if (method == QLatin1String("checkAccessibility") ||
               method == QLatin1String("requestAccessibility")) {
        const bool request = method == QLatin1String("requestAccessibility");
        const bool wayland = isWayland();
        const QString desktop = m_options.currentDesktop;
        inputMonitoring([result, request, wayland, desktop](const QString &answer) {
            if (request && answer == denied)
                hostLog(inputMonitoringAdvice(wayland, desktop));
            reply(result, answer);
        });
    } else if (method == QLatin1String("checkAutomation") || method == QLatin1String("requestAutomation")) {
        // Never "denied" here, so there is nothing to tell the user on a request.
        reply(result, automation());
    } else {
        replyNotImplemented(result);
    }
}

QString PermissionChannelHandler::screenCaptureAdvice(bool wayland, const QString &currentDesktop) {
    if (!wayland)
        return QStringLiteral("screen capture is not available: the display server gives out no screen "
                              "images. Sign in to an X11 session (for example \"GNOME on Xorg\" on the "
                              "login screen) so that screenshots can be taken.");
    const QString desktop = currentDesktop.toLower();
    QString where;
    if (desktop.contains(QLatin1String("gnome")))
        where =
            QStringLiteral("On GNOME, choose the screens to share and turn on \"Remember this selection\"; "
                           "a refusal is kept in Settings > Apps > Velmora > Screen Sharing.");
    else if (desktop.contains(QLatin1String("kde")))
        where =
            QStringLiteral("On KDE Plasma, choose the screens in the sharing dialog and allow restoring "
                           "the session; a refusal is kept in System Settings > Application Permissions.");
    else
        where = QStringLiteral("The dialog comes from the desktop portal: on sway and other wlroots "
                               "desktops xdg-desktop-portal-wlr must be installed and running.");
    return QStringLiteral("screen capture was not allowed: Velmora asks through the desktop's screen sharing "
                          "dialog; press Grant again and share all screens. ") +
           where;
}

QString PermissionChannelHandler::inputMonitoringAdvice(bool wayland, const QString &currentDesktop) {
    if (!wayland)
        return QStringLiteral("input activity cannot be counted: the display server offers no XInput 2.2. "
                              "Sign in to an X11 session (for example \"GNOME on Xorg\" on the login "
                              "screen) so that keyboard and mouse activity can be counted.");
    Q_UNUSED(currentDesktop);
    return QStringLiteral("activity cannot be measured: this desktop tells applications nothing about input, "
                          "not even idle times (ext-idle-notify-v1, KDE's idle protocol or GNOME's idle "
                          "monitor). Update the desktop, or sign in to an X11 session so that keyboard and "
                          "mouse activity can be counted.");
}

QString PermissionChannelHandler::screenCapture() const {
    if (m_options.screenCaptureConsent)
        return m_options.screenCaptureConsent->state();
    if (isWayland())
        return denied;
    const XConnection connection = m_options.connect();
    const std::optional<QImage::Format> format = connection.rootImageFormat();
    if (!format)
        return denied;
    return grabRootRect(connection, *format, 0, 0, 1, 1).isNull() ? denied : granted;
}

void PermissionChannelHandler::inputMonitoring(std::function<void(const QString &)> then) const {
    if (!isWayland()) {
        then(m_options.connect().xinput22Opcode() ? granted : denied);
    } else if (!m_options.idleSourceExists) {
        then(denied);
    } else {
        m_options.idleSourceExists(
            [then = std::move(then)](bool exists) { then(exists ? granted : denied); });
    }
}

QString PermissionChannelHandler::automation() const {
    for (const QString &name : browserExecutables()) {
        if (!QStandardPaths::findExecutable(name, m_options.browserSearchPaths).isEmpty())
            return granted;
    }
    return notDetermined;
}

} // namespace velmora
