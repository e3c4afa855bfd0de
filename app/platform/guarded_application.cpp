#include "platform/guarded_application.h"

#include "platform/error_reporter.h"
#include "shared/async.h"
#include "shared/logging.h"
#include "shared/stack_trace.h"

namespace velmora {

GuardedApplication::GuardedApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const auto error = std::current_exception();
        const auto [type, message] = ErrorReporter::describe(error);
        qCWarning(lcErrorReporter).noquote()
            << "unhandled error in an event handler: " + type + ": " + message;
        if (ErrorReporter *reporter = ErrorReporter::guarding())
            spawn(reporter->captureException(error, currentStackTrace()));
        return false;
    }
}

} // namespace velmora
