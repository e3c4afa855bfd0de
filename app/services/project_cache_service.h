#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <vector>

#include "core/api/models/project_model.h"
#include "velmora_app_export.h"

namespace velmora {

class StorageService;

// The last project list fetched from the server, kept in the preferences so the picker has
// projects without a connection. Holds no state of its own.
class VELMORA_APP_EXPORT ProjectCacheService {
public:
    static constexpr const char *storageKey = "cached_projects";

    explicit ProjectCacheService(StorageService &storage);

    // Stores the list as a JSON array, in order; the result is the store's success flag.
    QCoro::Task<bool> save(const std::vector<Project> &projects);

    // The stored list; empty when nothing is stored. Never fails: a stored text that cannot be
    // read is logged and gives an empty list, and stays as it is until the next save.
    std::vector<Project> load() const;

private:
    StorageService &m_storage;
};

} // namespace velmora
