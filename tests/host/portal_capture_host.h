#pragma once

// The host's side of screen capture on a Wayland desktop, as the program composes it: the
// screenshot and permission channels over one ScreenCastPortal and its restore-token file. For
// the suites against a real desktop portal (GNOME's, KDE's).

#include "linux/permission_channel_handler.h"
#include "linux/portal_screenshot_channel_handler.h"
#include "linux/screen_cast_consent.h"
#include "linux/screen_cast_portal.h"

#include "x_test_support.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

struct PortalCaptureHost {
    velmora::Messenger messenger;
    std::shared_ptr<velmora::ScreenCastPortal> portal;

    PortalCaptureHost(const QString &tokenFile, const QString &desktop) {
        using namespace std::chrono_literals;
        velmora::ScreenCastPortal::Options options;
        options.restoreTokenFile = tokenFile;
        options.timeout = 15s;
        options.consentTimeout = 30s;
        portal = std::make_shared<velmora::ScreenCastPortal>(options);
        velmora::PortalScreenshotChannelHandler::registerWith(
            messenger, std::make_shared<velmora::PortalScreenshotChannelHandler>(portal));
        velmora::PermissionChannelHandler::Options permissions;
        permissions.wayland = true;
        permissions.screenCaptureConsent = std::make_shared<velmora::ScreenCastConsent>(portal);
        permissions.idleSourceExists = [](const std::function<void(bool)> &answer) {
            answer(true);
        };
        permissions.currentDesktop = desktop;
        velmora::PermissionChannelHandler::registerWith(
            messenger, std::make_shared<velmora::PermissionChannelHandler>(std::move(permissions)));
    }

    QString permission(const char *method) {
        return callChannel(messenger, QStringLiteral("com.velmora.permissions"), QString::fromLatin1(method))
            .value.toString();
    }

    // The files written, one per display; empty when the capture failed.
    QStringList capture(const QString &path) {
        const velmora::ChannelResponse response =
            callChannel(messenger, QStringLiteral("com.velmora.screenshot"), QStringLiteral("capture"),
                        QVariantMap{{QStringLiteral("path"), path}});
        return response.kind == velmora::ChannelResponse::Kind::Success ? response.value.toStringList()
                                                                        : QStringList();
    }
};

// A restore token no portal ever handed out, as one the portal has since forgotten.
inline constexpr const char *staleRestoreToken = "4d2f6a1e-0000-4000-8000-000000000000";

// Leaves the stale token in the token file, as an earlier run would have; false when it cannot.
inline bool writeStaleToken(const QString &tokenFile) {
    QFile file(tokenFile);
    return file.open(QIODevice::WriteOnly) && file.write(staleRestoreToken) > 0;
}

// A file's text, trimmed; empty when it cannot be read.
inline QString readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// The portal dialog's driver (gnome_share_dialog.py, kde_share_dialog.py), which prints "shown"
// for each dialog it sees before it answers it.
struct PortalDialogDriver {
    QProcess process;
    int shown = 0;

    // The dialogs seen so far. A dialog it answered was seen before the portal's answer went out,
    // so its line is in the pipe by the time the answer has come.
    int shownDialogs() {
        process.waitForReadyRead(200);
        const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines)
            shown += line.startsWith("shown") ? 1 : 0;
        return shown;
    }
};
