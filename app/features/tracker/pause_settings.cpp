#include "features/tracker/pause_settings.h"

#include "services/storage_service.h"
#include "shared/async.h"

namespace velmora {

namespace {
const QString kOff = QStringLiteral("off");

QCoro::Task<> discard(QCoro::Task<bool> task) {
    co_await std::move(task);
}
} // namespace

PauseSettings::PauseSettings(StorageService &storage, QObject *parent)
    : QObject(parent), m_storage(storage) {}

QList<std::chrono::minutes> PauseSettings::idleChoices() {
    using namespace std::chrono_literals;
    return {5min, 10min, 15min, 30min};
}

bool PauseSettings::pausesWhenLocked() const {
    return m_storage.getBool(QLatin1String(lockKey)).value_or(true);
}

void PauseSettings::setPausesWhenLocked(bool pause) {
    if (pause == pausesWhenLocked())
        return;
    spawn(discard(m_storage.setBool(QLatin1String(lockKey), pause)));
    emit changed();
}

std::optional<std::chrono::minutes> PauseSettings::idleLimit() const {
    const std::optional<QString> stored = m_storage.getString(QLatin1String(idleKey));
    if (!stored)
        return defaultIdleLimit;
    if (*stored == kOff)
        return std::nullopt;
    bool ok = false;
    const int minutes = stored->toInt(&ok);
    // Anything else than a choice offered (an edited file, an older version's value) counts as
    // the default rather than as some limit nobody chose.
    if (!ok || !idleChoices().contains(std::chrono::minutes(minutes)))
        return defaultIdleLimit;
    return std::chrono::minutes(minutes);
}

void PauseSettings::setIdleLimit(std::optional<std::chrono::minutes> limit) {
    if (limit == idleLimit())
        return;
    const QString value = limit ? QString::number(limit->count()) : kOff;
    spawn(discard(m_storage.setString(QLatin1String(idleKey), value)));
    emit changed();
}

} // namespace velmora
