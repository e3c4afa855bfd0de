#include "platform/messenger.h"
#include "services/active_app_service.h"

#include "wait.h"

#include <QTest>

#include <optional>
#include <stdexcept>

using namespace velmora;

using OptionalName = std::optional<QString>;
Q_DECLARE_METATYPE(OptionalName)

class TestActiveAppService : public QObject {
    Q_OBJECT
private slots:
    void currentApp_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<OptionalName>("expected");
        QTest::newRow("plain name") << "success" << QVariant(QStringLiteral("Firefox"))
                                    << OptionalName(QStringLiteral("Firefox"));
        QTest::newRow("padded name") << "success" << QVariant(QStringLiteral("  Visual Studio Code\n"))
                                     << OptionalName(QStringLiteral("Visual Studio Code"));
        QTest::newRow("only spaces") << "success" << QVariant(QStringLiteral("   ")) << OptionalName();
        QTest::newRow("empty name") << "success" << QVariant(QString()) << OptionalName();
        QTest::newRow("nothing") << "success" << QVariant() << OptionalName();
        QTest::newRow("not a text") << "success" << QVariant(42) << OptionalName();
        QTest::newRow("error answer") << "error" << QVariant() << OptionalName();
        QTest::newRow("not implemented") << "notImplemented" << QVariant() << OptionalName();
        QTest::newRow("no handler") << "none" << QVariant() << OptionalName();
    }

    void currentApp() {
        QFETCH(QString, reply);
        QFETCH(QVariant, value);
        QFETCH(OptionalName, expected);
        Messenger messenger;
        QStringList calls;
        if (reply != QLatin1String("none")) {
            messenger.setMethodCallHandler(QStringLiteral("com.velmora.system"),
                                           [&](const MethodCall &call, const MethodResult &result) {
                                               calls.append(call.method);
                                               if (reply == QLatin1String("success"))
                                                   result.success(value);
                                               else if (reply == QLatin1String("error"))
                                                   result.error(QStringLiteral("failed"),
                                                                QStringLiteral("no workspace"));
                                               else
                                                   result.notImplemented();
                                           });
        }
        ActiveAppService service(messenger);
        QCOMPARE(awaitTask(service.currentApp()), expected);
        QCOMPARE(calls, reply == QLatin1String("none") ? QStringList()
                                                       : QStringList{QStringLiteral("getActiveApp")});
    }

    void otherFailuresPropagate() {
        Messenger messenger;
        messenger.setMethodCallHandler(
            QStringLiteral("com.velmora.system"),
            [](const MethodCall &, const MethodResult &) { throw std::runtime_error("host crashed"); });
        ActiveAppService service(messenger);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(service.currentApp()));
    }
};

QTEST_GUILESS_MAIN(TestActiveAppService)
#include "tst_active_app_service.moc"
