#pragma once

#include <QCoro/QCoroTask>

#include "core/api/models/user_profile_model.h"
#include "velmora_app_export.h"

namespace velmora {

class ApiClient;

class VELMORA_APP_EXPORT UserApi {
public:
    virtual ~UserApi() = default;
    virtual QCoro::Task<UserProfileModel> getSelf() = 0;
};

class VELMORA_APP_EXPORT UserApiImpl final : public UserApi {
public:
    explicit UserApiImpl(ApiClient &client);
    QCoro::Task<UserProfileModel> getSelf() override;

private:
    ApiClient &m_client;
};

} // namespace velmora
