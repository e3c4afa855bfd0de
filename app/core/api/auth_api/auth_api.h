#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include "core/api/models/auth_init_response_model.h"
#include "core/api/models/auth_poll_response_model.h"
#include "velmora_app_export.h"

namespace velmora {

class ApiClient;

// The device sign-in endpoints.
class VELMORA_APP_EXPORT AuthApi {
public:
    virtual ~AuthApi() = default;
    virtual QCoro::Task<AuthInitResponseModel> initAuthentication(QString deviceName) = 0;
    virtual QCoro::Task<AuthPollResponseModel> pollAuthentication(QString deviceCode) = 0;
};

class VELMORA_APP_EXPORT AuthApiImpl final : public AuthApi {
public:
    explicit AuthApiImpl(ApiClient &client);
    QCoro::Task<AuthInitResponseModel> initAuthentication(QString deviceName) override;
    QCoro::Task<AuthPollResponseModel> pollAuthentication(QString deviceCode) override;

private:
    ApiClient &m_client;
};

} // namespace velmora
