#include "shared/logging.h"

Q_LOGGING_CATEGORY(lcStorage, "StorageService")
Q_LOGGING_CATEGORY(lcUserLocalStorage, "UserLocalStorage")
Q_LOGGING_CATEGORY(lcSecureStore, "SecureStore")
Q_LOGGING_CATEGORY(lcErrorReporter, "ErrorReporter")
Q_LOGGING_CATEGORY(lcSettings, "Settings")
Q_LOGGING_CATEGORY(lcMessenger, "Messenger")
Q_LOGGING_CATEGORY(lcApi, "API")

namespace velmora {
void installLogPattern() {
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
}
} // namespace velmora
