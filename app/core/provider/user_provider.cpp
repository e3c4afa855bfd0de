#include "core/provider/user_provider.h"

#include "core/api/api_utils/app_exception.h"
#include "core/api/user_api/user_api.h"
#include "platform/error_reporter.h"
#include "shared/logging.h"
#include "shared/stack_trace.h"

#include <QCoreApplication>
#include <QPointer>

namespace velmora {

UserProvider::UserProvider(UserApi &api, QObject *parent) : BaseNotifier(parent), m_api(api) {}

QCoro::Task<bool> UserProvider::fetchUserProfile() {
    co_return co_await loadUserProfile() == ProfileLoad::loaded;
}

QCoro::Task<UserProvider::ProfileLoad> UserProvider::loadUserProfile() {
    setState(ViewState::Busy);
    QPointer<UserProvider> self(this);
    std::exception_ptr failure;
    bool refused = false;
    try {
        UserProfileModel profile = co_await m_api.getSelf();
        if (!self)
            co_return ProfileLoad::failed;
        m_profile = std::move(profile);
        if (!m_profile->data) {
            setState(ViewState::NoDataAvailable);
            co_return ProfileLoad::noProfile;
        }
        setState(ViewState::DataFetched);
        emit profileLoaded(*m_profile);
        co_return ProfileLoad::loaded;
    } catch (const UnauthorisedException &) {
        // The client has already tried a token refresh (and the request again) before this.
        failure = std::current_exception();
        refused = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return ProfileLoad::failed;
    qCWarning(lcUserProvider).noquote()
        << "fetchUserProfile failed: " + ErrorReporter::describe(failure).second + "\n" + currentStackTrace();
    setError(QCoreApplication::translate("velmora::UserProvider", "Could not load your profile"));
    co_return refused ? ProfileLoad::refused : ProfileLoad::failed;
}

} // namespace velmora
