#pragma once

#include <QCoro/QCoroTask>

#include <optional>

#include "core/api/models/user_profile_model.h"
#include "shared/base_notifier.h"
#include "velmora_app_export.h"

namespace velmora {

class UserApi;

// The signed-in user's profile.
class VELMORA_APP_EXPORT UserProvider : public BaseNotifier {
    Q_OBJECT
public:
    explicit UserProvider(UserApi &api, QObject *parent = nullptr);

    enum class ProfileLoad {
        loaded,    // a profile with data
        noProfile, // the server answered, without a profile
        refused,   // the server refused the stored session: a 401 that a token refresh did not cure
        failed,    // no usable answer: no connection, a time-out, a server error, an unreadable body
    };

    // True when a profile with data arrived. A failure keeps the previous profile.
    QCoro::Task<bool> fetchUserProfile();
    // The same fetch, telling why no profile came.
    QCoro::Task<ProfileLoad> loadUserProfile();
    const std::optional<UserProfileModel> &profile() const { return m_profile; }

signals:
    // A profile with data arrived.
    void profileLoaded(const velmora::UserProfileModel &profile);

private:
    UserApi &m_api;
    std::optional<UserProfileModel> m_profile;
};

} // namespace velmora
