#pragma once

#include <QUrl>

#include <QCoro/QCoroTask>

#include "core/api/models/project_model.h"
#include "velmora_app_export.h"

namespace velmora {

class ApiClient;

// The projects the server assigns to the signed-in user.
class VELMORA_APP_EXPORT ProjectApi {
public:
    virtual ~ProjectApi() = default;

    // Request failures and decoding errors reach the caller unchanged.
    virtual QCoro::Task<ProjectModel> getProjects() = 0;
};

class VELMORA_APP_EXPORT ProjectApiImpl : public ProjectApi {
public:
    // Against the client's own API base URL.
    explicit ProjectApiImpl(ApiClient &client);
    ProjectApiImpl(ApiClient &client, QUrl baseUrl);

    QCoro::Task<ProjectModel> getProjects() override;

    // The project list is not paginated: a large organisation's runs to megabytes (about 500
    // bytes a project), and a cut answer would leave no project to pick.
    static constexpr qint64 projectListLimit = 32 * 1024 * 1024;

private:
    ApiClient &m_client;
    QUrl m_baseUrl;
};

} // namespace velmora
