#include "features/tracker/tracker_failure.h"

#include "platform/error_reporter.h"
#include "shared/logging.h"
#include "shared/stack_trace.h"

namespace velmora {

QString trackerFailureText(std::exception_ptr error) {
    return ErrorReporter::describe(error).second;
}

void logTrackerFailure(const char *what, std::exception_ptr error) {
    qCWarning(lcTrackerProvider).noquote()
        << QLatin1String(what) + trackerFailureText(error) + "\n" + currentStackTrace();
}

} // namespace velmora
