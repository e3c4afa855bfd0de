#include "core/api/project_api/project_api.h"

#include "core/api/api_utils/api_client.h"

namespace velmora {
ProjectApiImpl::ProjectApiImpl(ApiClient &client) : ProjectApiImpl(client, client.baseUrl()) {}

ProjectApiImpl::ProjectApiImpl(ApiClient &client, QUrl baseUrl)
    : m_client(client), m_baseUrl(std::move(baseUrl)) {}

QCoro::Task<ProjectModel> ProjectApiImpl::getProjects() {
    const QUrl url(m_baseUrl.toString(QUrl::StripTrailingSlash) + QStringLiteral("/api/v1/me/projects"));
    // A named argument: temporaries with destructors inside a co_await expression are
    // miscompiled by the GCC this project builds with.
    std::optional<HttpHeaders> headers = jsonHeaders();
    const QString body = co_await m_client.get(url, std::move(headers), projectListLimit);
    co_return projectModelFromJson(body);
}

} // namespace velmora
