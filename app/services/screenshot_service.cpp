#include "services/screenshot_service.h"

#include "shared/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVariantList>
#include <QVariantMap>

#include <stdexcept>

namespace velmora {

namespace {

// Screenshots show whatever was on the user's screen; nobody but the user may read them.

// The host's answer as a list of texts; anything else is a broken answer.
QStringList pathsOf(const QVariant &answer) {
    if (answer.isNull())
        return {};
    if (answer.typeId() == QMetaType::QStringList)
        return answer.toStringList();
    if (answer.typeId() != QMetaType::QVariantList)
        throw std::runtime_error("screenshot answer is not a list");
    QStringList paths;
    for (const QVariant &item : answer.toList()) {
        if (item.typeId() != QMetaType::QString)
            throw std::runtime_error("screenshot answer holds a value that is not a text");
        paths.append(item.toString());
    }
    return paths;
}

} // namespace

ScreenshotService::ScreenshotService(Messenger &messenger, QString directory, const Clock &clock)
    : m_messenger(messenger), m_directory(std::move(directory)), m_clock(clock) {}

QString ScreenshotService::defaultDirectory() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/screenshots");
}

QString ScreenshotService::baseFileName(std::int64_t millisecondsSinceEpoch) {
    return QStringLiteral("screenshot_%1.png").arg(millisecondsSinceEpoch);
}

QCoro::Task<QString> ScreenshotService::screenshotsDirectory() const {
    const QString configured = m_directory.isEmpty() ? defaultDirectory() : m_directory;
    if (configured.isEmpty())
        throw std::runtime_error("no application data folder for screenshots");
    // One spelling for the folder, so the paths built here, the host's answers and the listing
    // of the folder compare equal as text.
    const QString directory = QDir::cleanPath(QDir(configured).absolutePath());

    const QFileInfo info(directory);
    if (!info.exists()) {
        const QString parent = info.absolutePath();
        if (!QDir().mkpath(parent))
            throw std::runtime_error("cannot create " + parent.toStdString());
        // Created with the owner-only mode, so the folder is never open to others, not even
        // for a moment; a folder created concurrently is accepted as long as it exists.
        if (!QDir().mkdir(directory, ownerOnlyFolder) && !QFileInfo(directory).isDir())
            throw std::runtime_error("cannot create " + directory.toStdString());
    } else if (!info.isDir()) {
        throw std::runtime_error(directory.toStdString() + " is not a folder");
    }
    // A folder left by an older build or created by hand is tightened as well.
    const QFile::Permissions ownerGroupOther =
        QFileInfo(directory).permissions() &
        ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    if (ownerGroupOther != ownerOnlyFolder && !QFile::setPermissions(directory, ownerOnlyFolder))
        throw std::runtime_error("cannot restrict access to " + directory.toStdString());
    co_return directory;
}

QCoro::Task<QStringList> ScreenshotService::capture() const {
    const QString directory = co_await screenshotsDirectory();
    // Two captures within one millisecond (a pause and a resume at once) must not write over each
    // other's images: one may not have been uploaded yet.
    const QString stem = QFileInfo(baseFileName(m_clock.now().millisecondsSinceEpoch())).completeBaseName();
    QString name = stem;
    for (int n = 2; !QDir(directory).entryList({name + QStringLiteral("*")}, QDir::Files).isEmpty(); ++n)
        name = stem + QLatin1Char('-') + QString::number(n);
    const QString basePath = directory + QLatin1Char('/') + name + QStringLiteral(".png");
    QStringList files;
    try {
        files = co_await captureNative(directory, basePath);
    } catch (...) {
        // A host that cannot capture (no handler, bad arguments, a broken answer) costs this
        // tick its images, never the tracking session.
        files.clear();
    }
    co_return files;
}

QCoro::Task<> ScreenshotService::release() const {
    const MethodChannel channel(QString::fromLatin1(channelName), m_messenger);
    try {
        co_await channel.invokeMethod(QStringLiteral("release"), QVariant());
    } catch (...) {
        // An X11 host holds nothing open between captures and knows no such call.
    }
}

QCoro::Task<QStringList> ScreenshotService::captureNative(QString directory, QString basePath) const {
    const MethodChannel channel(QString::fromLatin1(channelName), m_messenger);
    const QVariantMap arguments{{QStringLiteral("path"), basePath}};
    const QVariant answer = co_await channel.invokeMethod(QStringLiteral("capture"), arguments);

    QStringList files;
    for (const QString &reported : pathsOf(answer)) {
        // Only a regular file directly in the screenshots folder is taken: these files are later
        // uploaded and deleted, so a path elsewhere (or a link to elsewhere) must never get in.
        const QString path = QDir::cleanPath(reported);
        const QFileInfo info(path);
        if (!info.isAbsolute() || info.path() != directory || info.fileName().isEmpty())
            continue;
        if (info.isSymLink() || !info.isFile())
            continue;
        QFile::setPermissions(path, ownerOnlyFile);
        files.append(path);
    }
    co_return files;
}

QCoro::Task<> ScreenshotService::purgeCache(QSet<QString> keep) const {
    try {
        const QString directory = co_await screenshotsDirectory();
        // Files and links to files, hidden ones included; folders and broken links are not
        // files and stay. Removing a link removes the link, never what it points to.
        const QFileInfoList entries =
            QDir(directory).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo &entry : entries) {
            const QString path = directory + QLatin1Char('/') + entry.fileName();
            if (keep.contains(path))
                continue;
            // A file that cannot be removed is left for the next purge.
            QFile::remove(path);
        }
    } catch (...) {
        // Clean-up is best effort; a folder that cannot be provided has nothing to purge.
    }
}

} // namespace velmora
