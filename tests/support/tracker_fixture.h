#pragma once

#include "core/api/project_api/project_api.h"
#include "core/api/tracking_api/tracking_api.h"
#include "core/api/user_api/user_api.h"
#include "features/sync/sync_manager.h"
#include "features/tracker/tracker_provider.h"
#include "platform/connectivity_monitor.h"
#include "platform/local_notifications.h"
#include "platform/messenger.h"
#include "services/connectivity_service.h"
#include "services/offline_session_store.h"

#include "endpoint_server_fixture.h"
#include "fake_host.h"
#include "fake_timers.h"

#include <QDir>
#include <QTest>

#include <nlohmann/json.hpp>

// A connectivity monitor the test switches on and off.
class SwitchableMonitor final : public velmora::ConnectivityMonitor {
public:
    bool online = true;
    QCoro::Task<QList<velmora::ConnectionKind>> checkConnectivity() override {
        co_return online ? QList<velmora::ConnectionKind>{velmora::ConnectionKind::ethernet}
                         : QList<velmora::ConnectionKind>{velmora::ConnectionKind::none};
    }
    void set(bool connected) {
        online = connected;
        report(online ? QList<velmora::ConnectionKind>{velmora::ConnectionKind::ethernet}
                      : QList<velmora::ConnectionKind>{velmora::ConnectionKind::none});
    }
};

// What the loopback server answers on each endpoint the tracker uses.
struct TrackerServerScript {
    QList<TestHttpServer::Response> starts; // answered in turn; afterwards a new time log each time
    int nextTimeLog = 1;
    bool holdStarts = false; // the starts' answers wait for the test's releaseHeld()
    QByteArray profileData = "{\"id\":\"u1\",\"firstName\":\"Ada\"}"; // the profile's "data"
    QByteArray projectsAnswer = "{\"success\":true,\"data\":{\"projects\":[]}}";
    int projectsStatus = 200;
};

// The real tracker against a loopback server, fake host channels on a real messenger, a clock
// and timers the test moves, and a switchable connection.
struct TrackerFixture {
    EndpointServerFixture fx;
    FakeTimers timers{fx.clock};
    velmora::Messenger messenger;
    FakeHost host{messenger};
    SwitchableMonitor *monitor = nullptr;
    std::unique_ptr<velmora::ConnectivityService> connectivity;
    std::unique_ptr<velmora::TrackingApiImpl> tracking;
    std::unique_ptr<velmora::ProjectApiImpl> projectApi;
    std::unique_ptr<velmora::UserApiImpl> userApi;
    std::unique_ptr<velmora::Outbox> outbox;
    std::unique_ptr<velmora::SyncManager> sync;
    // No notification service on the test bus under this name, unless a test names its own
    // before start().
    QString notificationService = QStringLiteral("org.velmora.test.NoNotifications");
    std::unique_ptr<velmora::LocalNotifications> notifications;
    std::unique_ptr<velmora::TrackerProvider> tracker;
    TrackerServerScript script;
    // The tracker hears from the API client whether the server answers; set before start().
    bool watchReachability = false;
    // Sleep and screen lock, when the test watches them; set before start().
    velmora::MachineStateWatch *machine = nullptr;
    // The tests play hours of work without a keystroke: pausing for absence is on only where a
    // test asks for it; set before start().
    bool idlePausing = false;

    static QString timeLogId(int n) {
        return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    }

    QString shotsDir() const { return fx.dir.path() + QStringLiteral("/shots"); }

    bool start() {
        if (!fx.start())
            return false;
        fx.server.setHandler([this](const TestHttpServer::Request &r) { return answer(r); });
        auto owned = std::make_unique<SwitchableMonitor>();
        monitor = owned.get();
        connectivity = std::make_unique<velmora::ConnectivityService>(std::move(owned));
        tracking = std::make_unique<velmora::TrackingApiImpl>(*fx.api);
        projectApi = std::make_unique<velmora::ProjectApiImpl>(*fx.api);
        userApi = std::make_unique<velmora::UserApiImpl>(*fx.api);
        notifications = std::make_unique<velmora::LocalNotifications>(notificationService);
        makeTracker();
        return true;
    }

    // A tracker and its sender as the next run of the application makes them, over the same
    // preferences.
    void makeTracker() {
        tracker.reset();
        sync.reset();
        outbox = std::make_unique<velmora::Outbox>(fx.storage, fx.clock);
        velmora::SyncManager::Dependencies s;
        s.api = tracking.get();
        s.outbox = outbox.get();
        s.clock = &fx.clock;
        s.timers = &timers;
        s.signIn = &fx.session;
        s.connectivity = connectivity.get();
        if (watchReachability)
            s.reachability = &fx.api->reachability();
        sync = std::make_unique<velmora::SyncManager>(s);
        velmora::TrackerProvider::Dependencies d;
        d.projectApi = projectApi.get();
        d.trackingApi = tracking.get();
        d.userApi = userApi.get();
        d.syncManager = sync.get();
        d.outbox = outbox.get();
        d.connectivity = connectivity.get();
        d.messenger = &messenger;
        d.notifications = notifications.get();
        d.storage = &fx.storage;
        d.clock = &fx.clock;
        d.monotonic = &fx.clock;
        d.timers = &timers;
        d.machine = machine;
        d.signIn = &fx.session;
        d.screenshotDirectory = shotsDir();
        if (watchReachability)
            d.reachability = &fx.api->reachability();
        tracker = std::make_unique<velmora::TrackerProvider>(d);
        if (!idlePausing)
            tracker->pauseSettings().setIdleLimit(std::nullopt);
    }

    TestHttpServer::Response answer(const TestHttpServer::Request &request) {
        const QByteArray path = request.path();
        if (path.endsWith("/tracking/start")) {
            if (!script.starts.isEmpty())
                return script.starts.takeFirst();
            auto r = EndpointServerFixture::answer(
                200, "{\"success\":true,\"data\":{\"message\":\"Timer started\",\"timeLog\":{\"id\":\"" +
                         timeLogId(script.nextTimeLog++).toLatin1() + "\"}}}");
            r.held = script.holdStarts;
            return r;
        }
        if (path.endsWith("/users/me"))
            return EndpointServerFixture::answer(200,
                                                 "{\"success\":true,\"data\":" + script.profileData + "}");
        if (path.endsWith("/me/projects"))
            return EndpointServerFixture::answer(script.projectsStatus, script.projectsAnswer);
        return EndpointServerFixture::answer(200, "{\"success\":true,\"message\":\"ok\"}");
    }

    // The last path segment of every request, in order ("start", "me", "activities", ...).
    QStringList calls() const {
        QStringList out;
        for (const auto &r : fx.server.received())
            out << QString::fromUtf8(r.path()).section('/', -1);
        return out;
    }
    int count(const QString &call) const { return int(calls().count(call)); }

    velmora::Project project(const QString &id, const QString &name) {
        velmora::Project p;
        p.id = id;
        p.name = name;
        return p;
    }

    std::optional<nlohmann::ordered_json> liveSession() const {
        const auto text = fx.storage.getString(QStringLiteral("live_session"));
        if (!text)
            return std::nullopt;
        return nlohmann::ordered_json::parse(text->toStdString());
    }
};
