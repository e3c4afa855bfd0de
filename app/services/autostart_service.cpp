#include "services/autostart_service.h"

#include "services/storage_service.h"
#include "shared/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace velmora {

namespace {

// A desktop entry's Exec quotes an argument with reserved characters in double quotes, escaping
// the characters that stay special inside them. The value is then written as a desktop entry
// string: a backslash doubled, a line break, tab or carriage return as its escape (a raw line break
// would end the entry's line), and a percent sign doubled, as Exec reads "%" as a field code.
QString execArgument(const QString &argument) {
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (const QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString quoted;
    for (const QChar c : argument) {
        if (needsQuotes && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                            c == QLatin1Char('\\')))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    if (needsQuotes)
        quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    QString written;
    for (const QChar c : std::as_const(quoted)) {
        if (c == QLatin1Char('\\'))
            written += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            written += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            written += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            written += QLatin1String("\\r");
        else if (c == QLatin1Char('%'))
            written += QLatin1String("%%");
        else
            written += c;
    }
    return written;
}

} // namespace

AutostartService::AutostartService(StorageService *storage, QString program, QObject *parent)
    : QObject(parent), m_storage(storage),
      m_program(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program)) {}

QString AutostartService::entryPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // XDG base directories ignore a relative value.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/velmora.desktop");
}

QString AutostartService::entryText(const QString &program) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velmora\n"
                          "Comment=Starts Velmora in the tray at login\n"
                          "Exec=%1 %2\n"
                          "Icon=velmora\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(program), QLatin1String(flag));
}

bool AutostartService::isEnabled() const {
    return QFileInfo::exists(entryPath());
}

bool AutostartService::write(bool enabled) {
    const QString path = entryPath();
    if (!enabled) {
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            qCWarning(lcAutostart).noquote() << QStringLiteral("could not remove %1").arg(path);
            return false;
        }
        qCInfo(lcAutostart).noquote() << QStringLiteral("not starting at login");
        return true;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText(m_program).toUtf8()) < 0 || !file.commit()) {
        qCWarning(lcAutostart).noquote() << QStringLiteral("could not write %1").arg(path);
        return false;
    }
    qCInfo(lcAutostart).noquote() << QStringLiteral("starting at login through %1").arg(path);
    return true;
}

QCoro::Task<bool> AutostartService::setEnabled(bool enabled) {
    const bool written = write(enabled);
    emit changed();
    if (m_storage)
        co_await m_storage->setBool(QLatin1String(chosenKey), true);
    co_return written;
}

QCoro::Task<> AutostartService::onSignedIn() {
    if (m_storage && m_storage->containsKey(QLatin1String(chosenKey)))
        co_return;
    co_await setEnabled(true);
}

} // namespace velmora
