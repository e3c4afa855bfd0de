#include "services/session_storage_service.h"

#include "core/api/models/response_fields.h"
#include "services/storage_service.h"
#include "shared/logging.h"
#include <nlohmann/json.hpp>

namespace velmora {

SessionStorageService::SessionStorageService(StorageService &storage, const Clock &clock)
    : m_storage(storage), m_clock(clock) {}

QCoro::Task<bool> SessionStorageService::save(LiveSession session) {
    const QString text = QString::fromStdString(session.toJson().dump());
    co_return co_await m_storage.setString(QLatin1String(storageKey), text);
}

std::optional<LiveSession> SessionStorageService::load() const {
    const std::optional<QString> text = m_storage.getString(QLatin1String(storageKey));
    if (!text || text->isEmpty())
        return std::nullopt;
    try {
        return liveSessionFromJson(*text, m_clock);
    } catch (const std::exception &e) {
        qCWarning(lcSessionStorage).noquote() << "live session decode failed: " + QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

QCoro::Task<bool> SessionStorageService::clear() {
    co_return co_await m_storage.remove(QLatin1String(storageKey));
}

} // namespace velmora
