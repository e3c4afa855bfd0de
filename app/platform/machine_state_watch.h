#pragma once

#include <QObject>

#include <memory>

#include "velmora_app_export.h"

namespace velmora {

// Held while work that has to be done before the machine sleeps is under way. The machine waits
// (a few seconds at most, as the system allows) until every copy of it is gone.
class VELMORA_APP_EXPORT SleepDelay {
public:
    virtual ~SleepDelay() = default;
};

// What the machine and the desktop session are doing that decides whether time can be work:
// about to sleep, awake again, screen locked or unlocked. Only signals; where they come from is
// the implementation's business.
class VELMORA_APP_EXPORT MachineStateWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MachineStateWatch() override = default;

signals:
    // The machine is about to sleep. Whoever has work to finish first keeps a copy of `delay`
    // until it is done.
    void aboutToSleep(std::shared_ptr<velmora::SleepDelay> delay);
    void wokeUp();
    void locked();
    void unlocked();
};

} // namespace velmora
