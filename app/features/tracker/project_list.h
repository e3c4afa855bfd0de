#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

#include "core/api/models/project_model.h"
#include "services/project_cache_service.h"
#include "velmora_app_export.h"

namespace velmora {

class ConnectivityService;
class ProjectApi;
class StorageService;

// The projects the user may track time on, as the picker shows them: the list from the server
// (kept in the preferences for a start without a connection), the search text that narrows it
// and the project the next session is for.
class VELMORA_APP_EXPORT ProjectList : public QObject {
    Q_OBJECT
public:
    ProjectList(ProjectApi &projectApi, ConnectivityService &connectivity, StorageService &storage,
                QObject *parent = nullptr);

    const std::vector<Project> &projects() const { return m_projects; }
    const std::optional<Project> &selected() const { return m_selected; }
    QString searchQuery() const { return m_searchQuery; }
    bool isLoading() const { return m_isLoading; }
    std::optional<QString> error() const { return m_error; }
    // True once a fetch has finished, whatever it found.
    bool isLoaded() const { return m_isLoaded; }
    // The projects whose name contains the search text, ignoring case; all of them while the
    // text is blank.
    std::vector<Project> filtered() const;

    // Loads the list from the server when connected and keeps it in the cache; without a
    // connection, or when the server fails, the cached list stands in. A selected project the
    // server no longer lists is dropped. Announces the start and the end.
    QCoro::Task<> fetch();
    void search(const QString &query);
    void select(std::optional<Project> project);
    // Selects the project a continued session was on, unless one is selected already: the listed
    // project with that id, else one made of the id and name alone. The caller announces it.
    void restoreSelection(const QString &projectId, const std::optional<QString> &projectName);

signals:
    void changed();

private:
    ProjectApi &m_projectApi;
    ConnectivityService &m_connectivity;
    ProjectCacheService m_cache;

    std::vector<Project> m_projects;
    std::optional<Project> m_selected;
    QString m_searchQuery;
    bool m_isLoading = false;
    std::optional<QString> m_error;
    bool m_isLoaded = false;
};

} // namespace velmora
