#include "features/permission/permission_provider.h"
#include "platform/local_notifications.h"
#include "platform/messenger.h"
#include "services/permission_service.h"

#include "log_capture.h"
#include "wait.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <stdexcept>

using namespace velmora;

namespace {

const QString kChannel = QStringLiteral("com.velmora.permissions");

bool expectNoSessionBus() {
    return qEnvironmentVariableIsSet("VELMORA_EXPECT_NO_SESSION_BUS");
}

// A bus name of its own per test, so no real or earlier fake server can answer for it.
QString uniqueServiceName() {
    return QStringLiteral("com.velmora.test.Notifications.n") +
           QUuid::createUuid().toString(QUuid::Id128).left(12);
}

} // namespace

// A minimal notification server on its own bus connection, so calls to it travel through the
// bus daemon exactly like calls to a desktop's real server.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeNotificationServer(const QString &serviceName)
        : m_serviceName(serviceName),
          m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, serviceName)) {}
    ~FakeNotificationServer() override {
        m_connection.unregisterService(m_serviceName);
        QDBusConnection::disconnectFromBus(m_serviceName);
    }

    bool start() {
        return m_connection.isConnected() &&
               m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                           QDBusConnection::ExportAllSlots) &&
               m_connection.registerService(m_serviceName);
    }

    int informationRequests = 0;

public slots:
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion) {
        ++informationRequests;
        vendor = QStringLiteral("Velmora tests");
        version = QStringLiteral("1.0");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }

private:
    QString m_serviceName;
    QDBusConnection m_connection;
};

namespace {

// The host's permissions side: answers each method from a table and records the calls.
struct FakeHost {
    enum class Reply { Text, Error, NotImplemented, Number, Nothing, Hold, Throw };
    Messenger messenger;
    QHash<QString, QPair<Reply, QString>> replies;
    QStringList calls;
    QList<MethodResult> held;

    FakeHost() {
        messenger.setMethodCallHandler(kChannel, [this](const MethodCall &call, const MethodResult &result) {
            calls.append(call.method);
            const auto reply = replies.value(call.method, qMakePair(Reply::Text, QStringLiteral("granted")));
            switch (reply.first) {
            case Reply::Text:
                result.success(reply.second);
                break;
            case Reply::Error:
                result.error(QStringLiteral("unavailable"), reply.second);
                break;
            case Reply::NotImplemented:
                result.notImplemented();
                break;
            case Reply::Number:
                result.success(7);
                break;
            case Reply::Nothing:
                result.success();
                break;
            case Reply::Hold:
                held.append(result);
                break;
            case Reply::Throw:
                throw std::runtime_error(reply.second.toStdString());
            }
        });
    }
};

} // namespace

Q_DECLARE_METATYPE(AppPermission)
Q_DECLARE_METATYPE(AppPermissionStatus)
Q_DECLARE_METATYPE(FakeHost::Reply)

class TestPermissions : public QObject {
    Q_OBJECT
private slots:
    void freshProviderKnowsNothing() {
        FakeHost host;
        LocalNotifications notifications(uniqueServiceName());
        PermissionProvider provider(host.messenger, notifications);
        for (AppPermission permission : allAppPermissions()) {
            QCOMPARE(provider.statusOf(permission), AppPermissionStatus::notDetermined);
            QVERIFY(!provider.isGranted(permission));
            QVERIFY(!provider.isPending(permission));
        }
        QVERIFY(!provider.allRequiredGranted());
        QCOMPARE(toString(AppPermission::browserUrlActivity),
                 QStringLiteral("AppPermission.browserUrlActivity"));
    }

    void nativeAnswer_data() {
        QTest::addColumn<AppPermission>("permission");
        QTest::addColumn<bool>("isRequest");
        QTest::addColumn<QString>("method");
        QTest::addColumn<FakeHost::Reply>("reply");
        QTest::addColumn<QString>("text");
        QTest::addColumn<AppPermissionStatus>("expected");
        using R = FakeHost::Reply;
        using S = AppPermissionStatus;
        const auto screen = AppPermission::screenCapture;
        const auto usage = AppPermission::appUsage;
        const auto browser = AppPermission::browserUrlActivity;
        QTest::newRow("check screen granted")
            << screen << false << "checkScreenCapture" << R::Text << "granted" << S::granted;
        QTest::newRow("request screen denied")
            << screen << true << "requestScreenCapture" << R::Text << "denied" << S::denied;
        QTest::newRow("check usage granted")
            << usage << false << "checkAccessibility" << R::Text << "granted" << S::granted;
        QTest::newRow("request usage granted")
            << usage << true << "requestAccessibility" << R::Text << "granted" << S::granted;
        QTest::newRow("check browser not determined")
            << browser << false << "checkAutomation" << R::Text << "notDetermined" << S::notDetermined;
        QTest::newRow("request browser denied")
            << browser << true << "requestAutomation" << R::Text << "denied" << S::denied;
        QTest::newRow("unexpected text")
            << browser << false << "checkAutomation" << R::Text << "Granted" << S::notDetermined;
        QTest::newRow("empty text") << screen << false << "checkScreenCapture" << R::Text << ""
                                    << S::notDetermined;
        QTest::newRow("no answer value")
            << usage << false << "checkAccessibility" << R::Nothing << "" << S::notDetermined;
        QTest::newRow("number answer")
            << usage << true << "requestAccessibility" << R::Number << "" << S::notDetermined;
        QTest::newRow("error answer")
            << screen << true << "requestScreenCapture" << R::Error << "boom" << S::denied;
        QTest::newRow("not implemented")
            << browser << true << "requestAutomation" << R::NotImplemented << "" << S::notDetermined;
    }

    void nativeAnswer() {
        QFETCH(AppPermission, permission);
        QFETCH(bool, isRequest);
        QFETCH(QString, method);
        QFETCH(FakeHost::Reply, reply);
        QFETCH(QString, text);
        QFETCH(AppPermissionStatus, expected);
        FakeHost host;
        host.replies.insert(method, qMakePair(reply, text));
        LocalNotifications notifications(uniqueServiceName());
        PermissionService service(host.messenger, notifications);
        const AppPermissionStatus status =
            awaitTask(isRequest ? service.request(permission) : service.check(permission));
        QCOMPARE(status, expected);
        QCOMPARE(host.calls, QStringList{method});
    }

    void missingHostLeavesNativePermissionsUndetermined() {
        Messenger messenger;
        LocalNotifications notifications(uniqueServiceName());
        PermissionService service(messenger, notifications);
        const PermissionStatusMap statuses = awaitTask(service.checkAll());
        QCOMPARE(statuses.value(AppPermission::screenCapture), AppPermissionStatus::notDetermined);
        QCOMPARE(statuses.value(AppPermission::appUsage), AppPermissionStatus::notDetermined);
        QCOMPARE(statuses.value(AppPermission::browserUrlActivity), AppPermissionStatus::notDetermined);
        QCOMPARE(awaitTask(service.request(AppPermission::appUsage)), AppPermissionStatus::notDetermined);
    }

    void checkAllAsksEveryPermissionAtOnce() {
        if (expectNoSessionBus())
            QSKIP("needs the session bus");
        FakeHost host;
        for (const QString &method :
             {QStringLiteral("checkScreenCapture"), QStringLiteral("checkAccessibility"),
              QStringLiteral("checkAutomation")})
            host.replies.insert(method, qMakePair(FakeHost::Reply::Hold, QString()));
        LocalNotifications notifications(uniqueServiceName());
        PermissionService service(host.messenger, notifications);

        QCoro::Task<PermissionStatusMap> all = service.checkAll();
        // Nothing has been answered yet, so every question must already be out.
        QCOMPARE(host.calls,
                 (QStringList{QStringLiteral("checkScreenCapture"), QStringLiteral("checkAccessibility"),
                              QStringLiteral("checkAutomation")}));
        host.held.at(0).success(QStringLiteral("granted"));
        host.held.at(1).success(QStringLiteral("denied"));
        host.held.at(2).success(QStringLiteral("notDetermined"));
        const PermissionStatusMap statuses = awaitTask(std::move(all));
        QCOMPARE(statuses.size(), 4);
        QCOMPARE(statuses.value(AppPermission::screenCapture), AppPermissionStatus::granted);
        QCOMPARE(statuses.value(AppPermission::appUsage), AppPermissionStatus::denied);
        QCOMPARE(statuses.value(AppPermission::browserUrlActivity), AppPermissionStatus::notDetermined);
        // A session bus without a notification server: notifications cannot be shown.
        QCOMPARE(statuses.value(AppPermission::notifications), AppPermissionStatus::denied);
    }

    void checkAllFailsWithTheHostFailure() {
        FakeHost host;
        host.replies.insert(QStringLiteral("checkAccessibility"),
                            qMakePair(FakeHost::Reply::Throw, QStringLiteral("host crashed")));
        LocalNotifications notifications(uniqueServiceName());
        PermissionService service(host.messenger, notifications);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(service.checkAll()));
    }

    void notifications_data() {
        QTest::addColumn<bool>("serverPresent");
        QTest::addColumn<bool>("isRequest");
        QTest::addColumn<AppPermissionStatus>("expected");
        QTest::newRow("check, server present") << true << false << AppPermissionStatus::granted;
        QTest::newRow("check, no server") << false << false << AppPermissionStatus::denied;
        QTest::newRow("request, server present") << true << true << AppPermissionStatus::granted;
        QTest::newRow("request, no server") << false << true << AppPermissionStatus::denied;
    }

    void notifications() {
        if (expectNoSessionBus())
            QSKIP("needs the session bus");
        QFETCH(bool, serverPresent);
        QFETCH(bool, isRequest);
        QFETCH(AppPermissionStatus, expected);
        const QString name = uniqueServiceName();
        FakeNotificationServer server(name);
        if (serverPresent)
            QVERIFY(server.start());
        Messenger messenger;
        LocalNotifications notifications(name);
        PermissionService service(messenger, notifications);
        const AppPermissionStatus status = awaitTask(isRequest ? service.request(AppPermission::notifications)
                                                               : service.check(AppPermission::notifications));
        QCOMPARE(status, expected);
        // Only a request talks to the server itself; a check asks the bus.
        QCOMPARE(server.informationRequests, isRequest && serverPresent ? 1 : 0);
    }

    void notificationsWithoutSessionBus() {
        if (!expectNoSessionBus())
            QSKIP("runs only in the entry without a session bus");
        QVERIFY(!QDBusConnection::sessionBus().isConnected());
        Messenger messenger;
        LocalNotifications notifications;
        QVERIFY(notifications.platformImplementation() == nullptr);
        PermissionService service(messenger, notifications);
        QCOMPARE(awaitTask(service.check(AppPermission::notifications)), AppPermissionStatus::notDetermined);
        QCOMPARE(awaitTask(service.request(AppPermission::notifications)), AppPermissionStatus::denied);
    }

    void initialize_data() {
        QTest::addColumn<bool>("notificationServer");
        QTest::addColumn<bool>("allGranted");
        QTest::newRow("all four granted") << true << true;
        QTest::newRow("notifications denied") << false << false;
    }

    void initialize() {
        if (expectNoSessionBus())
            QSKIP("needs the session bus");
        QFETCH(bool, notificationServer);
        QFETCH(bool, allGranted);
        const QString name = uniqueServiceName();
        FakeNotificationServer server(name);
        if (notificationServer)
            QVERIFY(server.start());
        FakeHost host;
        LocalNotifications notifications(name);
        PermissionProvider provider(host.messenger, notifications);
        QStringList seen;
        connect(&provider, &BaseNotifier::changed, this, [&] { seen.append(toString(provider.state())); });

        awaitTask(provider.initialize());

        QCOMPARE(seen,
                 (QStringList{QStringLiteral("ViewState.Busy"), QStringLiteral("ViewState.DataFetched")}));
        QVERIFY(provider.isGranted(AppPermission::screenCapture));
        QVERIFY(provider.isGranted(AppPermission::appUsage));
        QVERIFY(provider.isGranted(AppPermission::browserUrlActivity));
        QCOMPARE(provider.isGranted(AppPermission::notifications), allGranted);
        QCOMPARE(provider.allRequiredGranted(), allGranted);
    }

    void failedInitializeKeepsStatuses() {
        FakeHost host;
        host.replies.insert(QStringLiteral("checkAccessibility"),
                            qMakePair(FakeHost::Reply::Text, QStringLiteral("denied")));
        LocalNotifications notifications(uniqueServiceName());
        PermissionProvider provider(host.messenger, notifications);
        awaitTask(provider.initialize());
        QVERIFY(provider.isGranted(AppPermission::screenCapture));

        host.replies.insert(QStringLiteral("checkScreenCapture"),
                            qMakePair(FakeHost::Reply::Throw, QStringLiteral("host crashed")));
        awaitTask(provider.initialize());
        QCOMPARE(toString(provider.state()), QStringLiteral("ViewState.Error"));
        QCOMPARE(provider.errorMessage(), QStringLiteral("host crashed"));
        QVERIFY(provider.isGranted(AppPermission::screenCapture));
        QCOMPARE(provider.statusOf(AppPermission::appUsage), AppPermissionStatus::denied);
    }

    void repeatedRequestSendsOneNativeRequest() {
        FakeHost host;
        host.replies.insert(QStringLiteral("requestScreenCapture"),
                            qMakePair(FakeHost::Reply::Hold, QString()));
        LocalNotifications notifications(uniqueServiceName());
        PermissionProvider provider(host.messenger, notifications);
        QSignalSpy changed(&provider, &BaseNotifier::changed);
        LogCapture log;

        QCoro::Task<> first = provider.request(AppPermission::screenCapture);
        QVERIFY(provider.isPending(AppPermission::screenCapture));
        QVERIFY(!provider.isPending(AppPermission::appUsage));
        QCOMPARE(changed.count(), 1);
        awaitTask(provider.request(AppPermission::screenCapture));
        QCOMPARE(host.calls, QStringList{QStringLiteral("requestScreenCapture")});
        QCOMPARE(changed.count(), 1);

        host.held.at(0).success(QStringLiteral("granted"));
        awaitTask(std::move(first));
        QVERIFY(!provider.isPending(AppPermission::screenCapture));
        QVERIFY(provider.isGranted(AppPermission::screenCapture));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(toString(provider.state()), QStringLiteral("ViewState.Idle"));
        // The line carries no source name.
        QCOMPARE(
            log.texts().count(QStringLiteral("permission request for AppPermission.screenCapture initiated")),
            2);
    }

    void failedRequestClearsPending() {
        FakeHost host;
        host.replies.insert(QStringLiteral("requestAutomation"),
                            qMakePair(FakeHost::Reply::Throw, QStringLiteral("host crashed")));
        LocalNotifications notifications(uniqueServiceName());
        PermissionProvider provider(host.messenger, notifications);
        QSignalSpy changed(&provider, &BaseNotifier::changed);

        awaitTask(provider.request(AppPermission::browserUrlActivity));

        QVERIFY(!provider.isPending(AppPermission::browserUrlActivity));
        QCOMPARE(provider.statusOf(AppPermission::browserUrlActivity), AppPermissionStatus::notDetermined);
        QCOMPARE(toString(provider.state()), QStringLiteral("ViewState.Error"));
        QCOMPARE(provider.errorMessage(), QStringLiteral("host crashed"));
        // Pending added, the error, pending removed.
        QCOMPARE(changed.count(), 3);
    }
};

QTEST_GUILESS_MAIN(TestPermissions)
#include "tst_permissions.moc"
