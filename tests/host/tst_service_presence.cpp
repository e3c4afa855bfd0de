// Whether a name is on the bus, known without waiting on the bus, and followed as owners change.

#include "linux/service_presence.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <optional>

using namespace velmora;

namespace {

QString freshName() {
    return QStringLiteral("org.velmora.test.Presence.N") +
           QUuid::createUuid().toString(QUuid::Id128).left(16);
}

} // namespace

class TestServicePresence : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Asked without waiting; then the owner, its going and a new owner, each as it happens.
    void followsTheOwner() {
        const QString name = freshName();
        QDBusConnection first =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("first"));
        QVERIFY2(first.isConnected(), "needs a session bus: run under scripts/test-session");
        QVERIFY(first.registerService(name));

        ServicePresence presence(QDBusConnection::sessionBus(), name);
        QCOMPARE(presence.isPresent(), std::nullopt); // asked, and not waited for
        QSignalSpy changes(&presence, &ServicePresence::ownerChanged);
        QTRY_COMPARE(presence.isPresent(), std::optional<bool>(true));
        QCOMPARE(presence.owner(), first.baseService());
        std::optional<bool> told;
        presence.whenKnown([&told](bool present) { told = present; });
        QCOMPARE(told, std::optional<bool>(true)); // known: told at once

        QVERIFY(first.unregisterService(name));
        QTRY_COMPARE(presence.isPresent(), std::optional<bool>(false));
        QCOMPARE(presence.owner(), QString());

        {
            QDBusConnection second =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"));
            QVERIFY(second.registerService(name));
            QTRY_COMPARE(presence.owner(), second.baseService());
            QCOMPARE(changes.size(), 3);
        }
        // Its connection closes, as when the program holding the name ends.
        QDBusConnection::disconnectFromBus(QStringLiteral("second"));
        QTRY_COMPARE(presence.isPresent(), std::optional<bool>(false));
        QDBusConnection::disconnectFromBus(QStringLiteral("first"));
    }

    // A name nobody holds: whoever asked before the answer is told once it comes.
    void aNameNobodyHoldsIsToldWhenKnown() {
        ServicePresence presence(QDBusConnection::sessionBus(), freshName());
        QList<bool> told;
        presence.whenKnown([&told](bool present) { told.append(present); });
        QVERIFY(told.isEmpty());
        QTRY_COMPARE(told, QList<bool>{false});
        QCOMPARE(presence.isPresent(), std::optional<bool>(false));
    }

    // No bus at all: known absent at once.
    void withoutABus() {
        const QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/velmora-test-bus"), QStringLiteral("none"));
        QVERIFY(!none.isConnected());
        ServicePresence presence(none, freshName());
        QCOMPARE(presence.isPresent(), std::optional<bool>(false));
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }
};

QTEST_GUILESS_MAIN(TestServicePresence)
#include "tst_service_presence.moc"
