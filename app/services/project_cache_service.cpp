#include "services/project_cache_service.h"

#include "services/storage_service.h"
#include "shared/logging.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velmora {
using json = nlohmann::ordered_json;

ProjectCacheService::ProjectCacheService(StorageService &storage) : m_storage(storage) {}

QCoro::Task<bool> ProjectCacheService::save(const std::vector<Project> &projects) {
    // Encoded here, before the store is asked, so the caller's list need not outlive the call.
    json list = json::array();
    for (const Project &project : projects)
        list.push_back(project.toJson());
    return m_storage.setString(QLatin1String(storageKey), QString::fromStdString(list.dump()));
}

std::vector<Project> ProjectCacheService::load() const {
    const std::optional<QString> text = m_storage.getString(QLatin1String(storageKey));
    if (!text || text->isEmpty())
        return {};
    try {
        const QByteArray utf8 = text->toUtf8();
        const json list = json::parse(utf8.constBegin(), utf8.constEnd());
        if (!list.is_array())
            throw std::invalid_argument("the cached projects are not a JSON array");
        std::vector<Project> projects;
        projects.reserve(list.size());
        for (const json &element : list)
            projects.push_back(Project::fromJson(element));
        return projects;
    } catch (const std::exception &e) {
        qCWarning(lcProjectCache).noquote()
            << "cached projects decode failed: " + QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace velmora
