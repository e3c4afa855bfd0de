#include "core/provider/user_provider.h"

#include "core/api/user_api/user_api.h"
#include "platform/error_reporter.h"
#include "shared/logging.h"
#include "shared/stack_trace.h"

#include <QPointer>

namespace velmora {

UserProvider::UserProvider(UserApi &api, QObject *parent) : BaseNotifier(parent), m_api(api) {}

QCoro::Task<bool> UserProvider::fetchUserProfile() {
    setState(ViewState::Busy);
    QPointer<UserProvider> self(this);
    std::exception_ptr failure;
    try {
        UserProfileModel profile = co_await m_api.getSelf();
        if (!self)
            co_return false;
        m_profile = std::move(profile);
        if (!m_profile->data) {
            setState(ViewState::NoDataAvailable);
            co_return false;
        }
        setState(ViewState::DataFetched);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    qCWarning(lcUserProvider).noquote()
        << "fetchUserProfile failed: " + ErrorReporter::describe(failure).second + "\n" + currentStackTrace();
    setError(QStringLiteral("Could not load your profile"));
    co_return false;
}

} // namespace velmora
