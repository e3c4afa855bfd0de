#include "core/api/auth_api/auth_api.h"

#include "core/api/api_utils/api_client.h"
#include <nlohmann/json.hpp>

namespace velmora {
AuthApiImpl::AuthApiImpl(ApiClient &client) : m_client(client) {}

QCoro::Task<AuthInitResponseModel> AuthApiImpl::initAuthentication(QString deviceName) {
    const QUrl url(m_client.baseUrl().toString() + QStringLiteral("/api/v1/auth/desktop/init"));
    PostOptions options;
    options.body = nlohmann::ordered_json::object();
    (*options.body)["deviceName"] = deviceName.toStdString();
    options.headers = jsonHeaders();
    options.requiresToken = false;
    const QString body = co_await m_client.post(url, std::move(options));
    co_return authInitResponseModelFromJson(body);
}

QCoro::Task<AuthPollResponseModel> AuthApiImpl::pollAuthentication(QString deviceCode) {
    const QUrl url(m_client.baseUrl().toString() + QStringLiteral("/api/v1/auth/desktop/poll"));
    PostOptions options;
    options.body = nlohmann::ordered_json::object();
    (*options.body)["deviceCode"] = deviceCode.toStdString();
    options.headers = jsonHeaders();
    options.requiresToken = false;
    const QString body = co_await m_client.post(url, std::move(options));
    co_return authPollResponseModelFromJson(body);
}

} // namespace velmora
