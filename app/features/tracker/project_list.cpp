#include "features/tracker/project_list.h"

#include "core/api/project_api/project_api.h"
#include "features/tracker/tracker_failure.h"
#include "services/connectivity_service.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace velmora {

ProjectList::ProjectList(ProjectApi &projectApi, ConnectivityService &connectivity, StorageService &storage,
                         QObject *parent)
    : QObject(parent), m_projectApi(projectApi), m_connectivity(connectivity), m_cache(storage) {}

std::vector<Project> ProjectList::filtered() const {
    if (m_searchQuery.trimmed().isEmpty())
        return m_projects;
    const QString query = m_searchQuery.toLower();
    std::vector<Project> matches;
    for (const Project &project : m_projects) {
        if (project.name.value_or(QString()).toLower().contains(query))
            matches.push_back(project);
    }
    return matches;
}

void ProjectList::search(const QString &query) {
    m_searchQuery = query;
    emit changed();
}

void ProjectList::select(std::optional<Project> project) {
    m_selected = std::move(project);
    emit changed();
}

void ProjectList::restoreSelection(const QString &projectId, const std::optional<QString> &projectName) {
    if (m_selected)
        return;
    const auto found = std::find_if(m_projects.begin(), m_projects.end(),
                                    [&](const Project &p) { return p.id == projectId; });
    if (found != m_projects.end()) {
        m_selected = *found;
        return;
    }
    Project project;
    project.id = projectId;
    project.name = projectName;
    m_selected = project;
}

QCoro::Task<> ProjectList::fetch() {
    m_isLoading = true;
    m_error.reset();
    emit changed();

    QPointer<ProjectList> self(this);
    const QString couldNotLoad =
        QCoreApplication::translate("velmora::ProjectList", "Could not load projects");
    std::exception_ptr failure;
    try {
        const bool online = co_await m_connectivity.hasConnection();
        if (!self)
            co_return;
        if (!online) {
            m_projects = m_cache.load();
            m_error = m_projects.empty() ? std::optional<QString>(couldNotLoad) : std::nullopt;
        } else {
            const ProjectModel model = co_await m_projectApi.getProjects();
            if (!self)
                co_return;
            m_projects = model.data ? model.data->projects : std::vector<Project>{};
            m_error.reset();
            if (m_selected) {
                const bool stillAssigned =
                    std::any_of(m_projects.begin(), m_projects.end(),
                                [&](const Project &p) { return p.id == m_selected->id; });
                if (!stillAssigned)
                    m_selected.reset();
            }
            co_await m_cache.save(m_projects);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        logTrackerFailure("fetchProjects failed: ", failure);
        std::vector<Project> cached = m_cache.load();
        if (!cached.empty()) {
            m_projects = std::move(cached);
            m_error.reset();
        } else {
            m_error = couldNotLoad;
        }
    }
    m_isLoading = false;
    m_isLoaded = true;
    emit changed();
}

} // namespace velmora
