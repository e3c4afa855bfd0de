#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "services/live_session.h"
#include "shared/clock.h"
#include "velmora_app_export.h"

namespace velmora {

class StorageService;

// Keeps the live session under one preference key.
class VELMORA_APP_EXPORT SessionStorageService {
public:
    static constexpr const char *storageKey = "live_session";

    SessionStorageService(StorageService &storage, const Clock &clock);

    QCoro::Task<bool> save(LiveSession session);
    // None when nothing is stored or the stored text cannot be read (which is logged and left).
    std::optional<LiveSession> load() const;
    QCoro::Task<bool> clear();

private:
    StorageService &m_storage;
    const Clock &m_clock;
};

} // namespace velmora
