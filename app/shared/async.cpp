#include "shared/async.h"

#include "platform/error_reporter.h"
#include "shared/logging.h"
#include "shared/stack_trace.h"

namespace velmora {
namespace {
QCoro::Task<> guarded(QCoro::Task<> task) {
    std::exception_ptr error;
    try {
        co_await std::move(task);
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    const auto [type, message] = ErrorReporter::describe(error);
    qCWarning(lcErrorReporter).noquote() << "unhandled error in background task: " + type + ": " + message;
    if (ErrorReporter *reporter = ErrorReporter::guarding())
        co_await reporter->captureException(error, currentStackTrace());
}
} // namespace

void spawn(QCoro::Task<> task) {
    // The guard's own task is dropped at once; QCoro lets a dropped task run to its end.
    auto running = guarded(std::move(task));
    Q_UNUSED(running);
}
} // namespace velmora
