#pragma once

#include <QString>
#include <QUrl>

#include "velmora_app_export.h"

namespace velmora {

// The two settings of the application, read once at start from velmora.conf in the
// configuration folder; what is missing or unusable falls back to the built-in value.
struct VELMORA_APP_EXPORT AppSettings {
    QUrl apiBaseUrl;
    QString errorReportingDsn;

    static constexpr const char *apiBaseUrlKey = "api_base_url";
    static constexpr const char *errorReportingDsnKey = "error_reporting_dsn";

    // <AppConfigLocation>/velmora.conf
    static QString defaultPath();
    static AppSettings load(const QString &path = defaultPath());
    static AppSettings builtIn();

    // https anywhere; plain http only for this machine (127.0.0.0/8, ::1, localhost), so a
    // development server can run without certificates while no token ever crosses a network
    // in the clear.
    static bool isAllowedServerUrl(const QUrl &url);
    static bool isLoopbackHost(const QString &host);
};

} // namespace velmora
