#pragma once

#include <QList>
#include <QObject>

#include <chrono>
#include <optional>

#include "velmora_app_export.h"

namespace velmora {

class StorageService;

// The user's choices about pausing a session on their behalf: when the screen locks, and after
// how long without keyboard or mouse input. Kept in the preferences store.
class VELMORA_APP_EXPORT PauseSettings : public QObject {
    Q_OBJECT
public:
    static constexpr const char *lockKey = "pause_when_locked";
    // "off" or a number of minutes from idleChoices().
    static constexpr const char *idleKey = "idle_pause_minutes";
    static constexpr std::chrono::minutes defaultIdleLimit{10};

    explicit PauseSettings(StorageService &storage, QObject *parent = nullptr);

    // The limits the user can choose from, besides off.
    static QList<std::chrono::minutes> idleChoices();

    bool pausesWhenLocked() const;
    void setPausesWhenLocked(bool pause);
    // None: never paused for being away.
    std::optional<std::chrono::minutes> idleLimit() const;
    void setIdleLimit(std::optional<std::chrono::minutes> limit);

signals:
    void changed();

private:
    StorageService &m_storage;
};

} // namespace velmora
