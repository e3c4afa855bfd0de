#include "platform/app_settings.h"

#include "build_info.h"
#include "shared/logging.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>
#include <QStandardPaths>

namespace velmora {

QString AppSettings::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/velmora.conf");
}

AppSettings AppSettings::builtIn() {
    return {QUrl(QString::fromUtf8(build::defaultApiBaseUrl)),
            QString::fromUtf8(build::defaultErrorReportingDsn)};
}

bool AppSettings::isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool AppSettings::isAllowedServerUrl(const QUrl &url) {
    if (!url.isValid() || url.host().isEmpty() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

AppSettings AppSettings::load(const QString &path) {
    AppSettings settings = builtIn();
    if (!QFileInfo::exists(path))
        return settings;
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        qCWarning(lcSettings).noquote() << "could not read " + path + ", using the built-in settings";
        return settings;
    }
    const QString baseUrl = file.value(QLatin1String(apiBaseUrlKey)).toString().trimmed();
    if (!baseUrl.isEmpty()) {
        QUrl url(baseUrl, QUrl::StrictMode);
        if (isAllowedServerUrl(url) && url.query().isEmpty() && url.fragment().isEmpty() &&
            url.userInfo().isEmpty()) {
            // Paths are joined onto the base, so it never ends with a slash.
            QString cleanPath = url.path();
            while (cleanPath.endsWith(QLatin1Char('/')))
                cleanPath.chop(1);
            url.setPath(cleanPath);
            settings.apiBaseUrl = url;
        } else {
            qCWarning(lcSettings).noquote()
                << QStringLiteral(
                       "ignoring %1=%2 in %3: the API base URL must be an https URL (plain http only for "
                       "localhost); using %4")
                       .arg(QLatin1String(apiBaseUrlKey), baseUrl, path, settings.apiBaseUrl.toString());
        }
    }
    if (file.contains(QLatin1String(errorReportingDsnKey)))
        settings.errorReportingDsn = file.value(QLatin1String(errorReportingDsnKey)).toString().trimmed();
    return settings;
}

} // namespace velmora
