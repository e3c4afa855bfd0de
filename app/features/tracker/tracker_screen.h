#pragma once

#include <QPointer>
#include <QWidget>

#include "velmora_app_export.h"

namespace velmora {

class ProviderList;
class SyncManager;
class TrackerProvider;

// The screen the user looks at all day: the project picker, the timer and its controls, the
// latest screenshot and the day's numbers.
class VELMORA_APP_EXPORT TrackerScreen : public QWidget {
    Q_OBJECT
public:
    explicit TrackerScreen(ProviderList &providers, QWidget *parent = nullptr);
    ~TrackerScreen() override;

private:
    struct Parts;
    ProviderList &m_providers;
    TrackerProvider &m_tracker;
    SyncManager &m_sync;
    std::unique_ptr<Parts> m_parts;
};

} // namespace velmora
