#pragma once

#include "features/sync/sync_manager.h"

#include "endpoint_server_fixture.h"
#include "fake_timers.h"

#include <memory>

// A sync manager on its own, over the fixture's preferences and clock: no connection watch, no
// sign-in, timers the test moves. For tests of what one run of it delivers.
inline std::unique_ptr<velmora::SyncManager>
standaloneSync(velmora::TrackingApi &api, EndpointServerFixture &fx, velmora::Timers &timers) {
    velmora::SyncManager::Dependencies d;
    d.api = &api;
    d.storage = &fx.storage;
    d.clock = &fx.clock;
    d.timers = &timers;
    return std::make_unique<velmora::SyncManager>(d);
}
