#include "core/api/user_api/user_api.h"

#include "core/api/api_utils/api_client.h"

namespace velmora {
UserApiImpl::UserApiImpl(ApiClient &client) : m_client(client) {}

QCoro::Task<UserProfileModel> UserApiImpl::getSelf() {
    const QUrl url(m_client.baseUrl().toString() + QStringLiteral("/api/v1/users/me"));
    const QString body = co_await m_client.get(url, jsonHeaders());
    co_return userProfileModelFromJson(body);
}

} // namespace velmora
