#include "core/api/api_utils/api_client.h"
#include "core/provider/app_providers.h"
#include "core/provider/user_provider.h"
#include "features/authentication/authentication_provider.h"
#include "features/permission/permission_provider.h"
#include "features/sync/sync_manager.h"
#include "features/tracker/tracker_provider.h"
#include "platform/connectivity_monitor.h"
#include "platform/error_reporter.h"
#include "platform/messenger.h"
#include "platform/provider_list.h"
#include "platform/secure_store.h"
#include "services/connectivity_service.h"
#include "services/service_locator.h"
#include "services/storage_service.h"
#include "shared/timers.h"
#include "shared/user_local_storage_service.h"
#include "wait.h"

#include "recording_window_manager.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;

namespace {
// A monitor the test drops the connection on.
class HandMonitor final : public ConnectivityMonitor {
public:
    QCoro::Task<QList<ConnectionKind>> checkConnectivity() override {
        co_return QList<ConnectionKind>{ConnectionKind::ethernet};
    }
    void drop() { report({ConnectionKind::none}); }
};
} // namespace

class TestAppComposition : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The screens, the registry and the services below them all meet the composition's one
    // instance of each process-wide object, made over what the start sequence handed in.
    void everyoneSharesTheComposedInstances() {
        QTemporaryDir dir;
        Messenger messenger;
        RecordingWindowManager windows;
        ErrorReporter reporter;
        ServiceLocator registry;
        HandMonitor *monitor = nullptr;
        AppProviders::Config config;
        config.messenger = &messenger;
        config.windowManager = &windows;
        config.reporter = &reporter;
        config.registry = &registry;
        config.apiBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/"));
        config.dataDirectory = dir.path();
        config.secureStoreService = QStringLiteral("velmora-composition-test");
        config.connectivityMonitor = [&monitor] {
            auto made = std::make_unique<HandMonitor>();
            monitor = made.get();
            return std::unique_ptr<ConnectivityMonitor>(std::move(made));
        };
        AppProviders app(config);
        awaitTask(app.storage().init());
        app.setupLocator();
        ProviderList &providers = app.providers();
        QCOMPARE(&app.providers(), &providers);

        // One sync state for the screens and the tracker.
        QCOMPARE(&providers.read<SyncManager>(), &registry.get<SyncManager>());
        QCOMPARE(&providers.read<UserLocalStorageService>(), &app.session());
        QCOMPARE(&providers.read<ConnectivityService>(), &app.connectivity());
        QVERIFY(&providers.read<WindowManager>() == &windows);
        QCOMPARE(&providers.read<Timers>(), &Timers::system());
        QCOMPARE(app.storage().directory(), dir.path());
        QCOMPARE(app.apiClient().baseUrl(), config.apiBaseUrl);
        QCOMPARE(app.secureStore().service(), QStringLiteral("velmora-composition-test"));

        // The four view models can be made from the composition alone.
        providers.read<PermissionProvider>();
        providers.read<TrackerProvider>();
        providers.read<AuthenticationProvider>();
        providers.read<UserProvider>();

        // A profile read at start-up or sign-in sets the tracker's screenshot interval.
        UserProfileModel profile;
        profile.data = UserProfileModel::Data{};
        profile.data->screenshotsPerTenMinutes = 120;
        emit providers.read<UserProvider>().profileLoaded(profile);
        QCOMPARE(providers.read<TrackerProvider>().screenshotInterval(), std::chrono::seconds(5));

        // Connectivity follows the monitor the host handed in.
        QVERIFY(monitor);
        QSignalSpy changes(&app.connectivity(), &ConnectivityService::onStatusChange);
        monitor->drop();
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toBool(), false);
    }
};

QTEST_GUILESS_MAIN(TestAppComposition)
#include "tst_app_composition.moc"
