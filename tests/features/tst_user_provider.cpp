#include "core/api/user_api/user_api.h"
#include "core/provider/user_provider.h"

#include "endpoint_server_fixture.h"
#include "log_capture.h"

#include <QSignalSpy>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace velmora;

namespace {
const QByteArray fullProfile = R"({"success":true,"data":{
  "id":"u1","firstName":"Ana","lastName":"Lima","displayName":7,"email":"ana@example.com",
  "phoneNumber":null,"avatarUrl":{"small":"a.png"},"jobTitle":"Designer","timezone":"Europe/Lisbon",
  "location":["Lisbon"],"role":"employee","is2FAEnabled":false,"isEmailVerified":true,
  "onboardingCompleted":true,"mustResetPassword":false,"organizationId":12.5,
  "screenshotIntervalMinutes":5,"screenshotsPerTenMinutes":2,
  "notificationSettings":{"emailNotifications":true,"pushNotifications":false,"notifyTimesheetApproved":true,
  "notifyTimesheetRejected":true,"notifyLeaveDecision":false,"notifyAssignedToProject":true}},
  "timestamp":"2024-05-01T07:30:00.000Z"})";
} // namespace

class TestUserProvider : public QObject {
    Q_OBJECT

    std::unique_ptr<EndpointServerFixture> fx;
    std::unique_ptr<UserApiImpl> userApi;
    std::unique_ptr<UserProvider> provider;

    void answer(int status, const QByteArray &body) {
        TestHttpServer::Response r;
        r.status = status;
        r.body = body;
        fx->server.enqueue(r);
    }

private slots:
    void init() {
        fx = std::make_unique<EndpointServerFixture>();
        QVERIFY(fx->start());
        userApi = std::make_unique<UserApiImpl>(*fx->api);
        provider = std::make_unique<UserProvider>(*userApi);
    }

    void fetchesTheWholeProfile() {
        answer(200, fullProfile);
        QSignalSpy changed(provider.get(), &BaseNotifier::changed);
        QSignalSpy loaded(provider.get(), &UserProvider::profileLoaded);
        QVERIFY(awaitTask(provider->fetchUserProfile()));
        QCOMPARE(toString(provider->state()), QString("ViewState.DataFetched"));
        QCOMPARE(changed.size(), 2); // Busy, then DataFetched
        QCOMPARE(loaded.size(), 1);
        const auto request = fx->server.received().at(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path(), QByteArray("/api/v1/users/me"));
        QCOMPARE(request.header("authorization"), "Bearer " + QByteArray(EndpointServerFixture::accessToken));
        const auto &data = *provider->profile()->data;
        QCOMPARE(data.firstName, std::optional<QString>("Ana"));
        QCOMPARE(data.screenshotsPerTenMinutes, std::optional<qint64>(2));
        QCOMPARE(data.notificationSettings->notifyLeaveDecision, std::optional<bool>(false));
        // "Any" members keep what arrived, kind and all; written back in the same order.
        const auto written = provider->profile()->toJson();
        const auto original = nlohmann::ordered_json::parse(fullProfile.toStdString());
        QCOMPARE(QString::fromStdString(written.dump()), QString::fromStdString(original.dump()));
        QVERIFY(written["data"]["organizationId"].is_number_float());
        QVERIFY(written["data"]["displayName"].is_number_integer());
    }

    void nullDataIsNoData() {
        answer(200, R"({"success":true,"data":null,"timestamp":null})");
        QSignalSpy loaded(provider.get(), &UserProvider::profileLoaded);
        QVERIFY(!awaitTask(provider->fetchUserProfile()));
        QCOMPARE(loaded.size(), 0);
        QCOMPARE(toString(provider->state()), QString("ViewState.NoDataAvailable"));
        QVERIFY(provider->profile().has_value());
    }

    void wrongKindFailsTheWholeDecode_data() {
        QTest::addColumn<QByteArray>("member");
        QTest::newRow("number as first name") << QByteArray(R"("firstName":5)");
        QTest::newRow("text as interval") << QByteArray(R"("screenshotIntervalMinutes":"10")");
        QTest::newRow("real as interval") << QByteArray(R"("screenshotsPerTenMinutes":2.5)");
        QTest::newRow("text as flag") << QByteArray(R"("is2FAEnabled":"yes")");
        QTest::newRow("list as settings") << QByteArray(R"("notificationSettings":[])");
        QTest::newRow("text in settings")
            << QByteArray(R"("notificationSettings":{"emailNotifications":"on"})");
    }

    void wrongKindFailsTheWholeDecode() {
        QFETCH(QByteArray, member);
        answer(200, fullProfile);
        QVERIFY(awaitTask(provider->fetchUserProfile()));
        LogCapture log;
        answer(200, R"({"success":true,"data":{"id":"u1",)" + member + "}}");
        QVERIFY(!awaitTask(provider->fetchUserProfile()));
        QCOMPARE(toString(provider->state()), QString("ViewState.Error"));
        QCOMPARE(provider->errorMessage(), QString("Could not load your profile"));
        QCOMPARE(log.count("UserProvider: fetchUserProfile failed: "), 1);
        // The profile from before stays.
        QCOMPARE(provider->profile()->data->firstName, std::optional<QString>("Ana"));
    }

    void serverFailureIsAnError() {
        answer(500, R"({"message":"down"})");
        QVERIFY(!awaitTask(provider->fetchUserProfile()));
        QCOMPARE(toString(provider->state()), QString("ViewState.Error"));
        QVERIFY(!provider->profile().has_value());
    }
};

QTEST_GUILESS_MAIN(TestUserProvider)
#include "tst_user_provider.moc"
