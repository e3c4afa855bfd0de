#pragma once

#include <QLoggingCategory>

#include "velmora_app_export.h"

// One category per source name, so a developer can filter the log the same way the
// lines are written ("StorageService: …").
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcStorage)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcUserLocalStorage)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSecureStore)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcErrorReporter)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSettings)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcMessenger)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcApi)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcAuth)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcUserProvider)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcTrackerProvider)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSessionStorage)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcProjectCache)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSyncManager)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcOfflineStore)
VELMORA_APP_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcConnectivity)

    namespace velmora {
    // "Source: message" for categorised lines, the bare message for uncategorised ones.
    VELMORA_APP_EXPORT void installLogPattern();
} // namespace velmora
