#include "core/provider/app_providers.h"
#include "services/service_locator.h"
#include "shared/base_notifier.h"
#include "shared/stack_trace.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmora;

namespace {
struct Service {
    static inline int made = 0;
    Service() { ++made; }
};
struct Unregistered {};

// Known only to this program's own symbol table: not exported, in an anonymous namespace.
[[gnu::noinline]] QString traceFromAnUnexportedFunction() {
    QString trace = currentStackTrace();
    asm volatile("" ::: "memory"); // keeps the call above from becoming a jump
    return trace;
}
} // namespace

class TestCoreBasics : public QObject {
    Q_OBJECT
private slots:
    void stackTraceNamesFunctionsNobodyExports() {
        const QString trace = traceFromAnUnexportedFunction();
        const QStringList frames = trace.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(frames.size() > 2, qPrintable(trace));
        QVERIFY2(frames[0].startsWith(QStringLiteral("#0 ")), qPrintable(trace));
        QVERIFY2(frames[0].contains(QStringLiteral("traceFromAnUnexportedFunction()+0x")), qPrintable(trace));
        // The slot itself may be inlined into the call moc generated.
        QVERIFY2(trace.contains(QStringLiteral("TestCoreBasics::")), qPrintable(trace));
        QVERIFY2(frames[0].contains(QStringLiteral("tst_core_basics(")), qPrintable(trace));
        QVERIFY2(trace.contains(QStringLiteral("libQt6Core.so")), qPrintable(trace));
    }

    void newViewModelIsIdle() {
        BaseNotifier model;
        QCOMPARE(toString(model.state()), QString("ViewState.Idle"));
        QCOMPARE(model.errorMessage(), QString("Unknown Error"));
        QCOMPARE(toString(ViewState::NoDataAvailable), QString("ViewState.NoDataAvailable"));
    }

    void errorTextOutlivesTheErrorState() {
        BaseNotifier model;
        QSignalSpy changed(&model, &BaseNotifier::changed);
        model.setError("Sign-in timed out");
        QCOMPARE(changed.size(), 1);
        model.setState(ViewState::Busy);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(toString(model.state()), QString("ViewState.Busy"));
        QCOMPARE(model.errorMessage(), QString("Sign-in timed out"));
        model.dispose();
        model.notifyListeners();
        QCOMPARE(changed.size(), 2);
    }

    void registryMakesEachServiceOnceOnFirstLookup() {
        ServiceLocator registry;
        registry.registerLazySingleton<Service>([] { return std::make_unique<Service>(); });
        QCOMPARE(Service::made, 0);
        Service &a = registry.get<Service>();
        Service &b = registry.get<Service>();
        QCOMPARE(&a, &b);
        QCOMPARE(Service::made, 1);
        QVERIFY_THROWS_EXCEPTION(LocatorError, registry.registerLazySingleton<Service>(
                                                   [] { return std::make_unique<Service>(); }));
        QVERIFY_THROWS_EXCEPTION(LocatorError, registry.get<Unregistered>());
    }

    void providersHandOutLazyAndExistingValues() {
        ProviderList list;
        int made = 0;
        list.lazy<BaseNotifier>([&made] {
            ++made;
            return std::make_unique<BaseNotifier>();
        });
        Service existing;
        list.value<Service>(existing);
        QCOMPARE(made, 0);
        QCOMPARE(&list.read<BaseNotifier>(), &list.read<BaseNotifier>());
        QCOMPARE(made, 1);
        QCOMPARE(&list.read<Service>(), &existing);
        QVERIFY_THROWS_EXCEPTION(ProviderError, list.read<Unregistered>());
    }
};

QTEST_GUILESS_MAIN(TestCoreBasics)
#include "tst_core_basics.moc"
