#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "platform/messenger.h"
#include "shared/clock.h"
#include "velmora_app_export.h"

namespace velmora {

// The application's entry to screen capture: asks the host to write one PNG per display into the
// screenshots folder and cleans that folder up. The images show whatever the user had on screen,
// so the folder lives in the application's private data and only the user can read it.
class VELMORA_APP_EXPORT ScreenshotService {
public:
    static constexpr auto channelName = "com.velmora.screenshot";

    // `directory` empty means the application's own data folder plus "/screenshots".
    ScreenshotService(Messenger &messenger, QString directory, const Clock &clock);

    static QString defaultDirectory();

    // The absolute path of the screenshots folder, created (owner-only) when it is missing.
    // Throws std::runtime_error when no data folder is known or the folder cannot be created.
    QCoro::Task<QString> screenshotsDirectory() const;

    // Captures every display now and returns the absolute paths of the images that exist
    // afterwards, in display order. Any failure of the host yields an empty list; only a failure
    // to provide the folder propagates.
    QCoro::Task<QStringList> capture() const;
    // Nothing will be captured for a while: the host may let go of what it holds open for
    // capturing (on Wayland, the screen cast the desktop shows as "screen shared"). Never fails;
    // a host without it answers nothing.
    QCoro::Task<> release() const;

    // Deletes every file directly in the screenshots folder whose path is not in `keep`
    // (compared as text). Subdirectories are left alone. Never fails.
    QCoro::Task<> purgeCache(QSet<QString> keep) const;

    // "screenshot_<milliseconds since the epoch>.png"
    static QString baseFileName(std::int64_t millisecondsSinceEpoch);

private:
    QCoro::Task<QStringList> captureNative(QString directory, QString basePath) const;

    Messenger &m_messenger;
    QString m_directory;
    const Clock &m_clock;
};

} // namespace velmora
