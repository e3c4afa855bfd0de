#pragma once

#include "features/sync/outbox.h"
#include "features/sync/sync_manager.h"

#include "endpoint_server_fixture.h"
#include "fake_timers.h"

#include <memory>

// A sync manager on its own, over the fixture's preferences and clock: no connection watch, no
// sign-in, timers the test moves. For tests of what one run of it delivers.
struct StandaloneSync {
    StandaloneSync(velmora::TrackingApi &api, EndpointServerFixture &fx)
        : timers(fx.clock), outbox(fx.storage, fx.clock) {
        velmora::SyncManager::Dependencies d;
        d.api = &api;
        d.outbox = &outbox;
        d.clock = &fx.clock;
        d.timers = &timers;
        sync = std::make_unique<velmora::SyncManager>(d);
    }
    FakeTimers timers;
    velmora::Outbox outbox;
    std::unique_ptr<velmora::SyncManager> sync;
};
