#pragma once

// What the keyring suites put to a keyring (a stand-in's or a real daemon's) by name, so that a
// data table can list the calls once.

#include "platform/keyring.h"
#include "wait.h"

#include <QString>
#include <QTest>
#include <QUuid>

// A service name no other run uses, so that entries of runs never meet.
inline QString uniqueService() {
    return "velmora-test-" + QUuid::createUuid().toString(QUuid::Id128);
}

// The calls callKeyring() knows, as data rows of a "call" column.
inline void addKeyringCallRows() {
    QTest::addColumn<QString>("call");
    QTest::newRow("read") << "read";
    QTest::newRow("read of a token not there") << "read-missing";
    QTest::newRow("write") << "write";
    QTest::newRow("remove") << "remove";
    QTest::newRow("remove of a token not there") << "remove-missing";
}

// One keyring call of the service's entries, by name: a read or removal of access_token (there)
// or refresh_token (not there), or a write of access_token.
inline velmora::KeyringOutcome callKeyring(velmora::Keyring &keyring, const QString &call,
                                           const QString &service) {
    if (call == QLatin1String("read"))
        return awaitTask(keyring.read(service, "access_token"));
    if (call == QLatin1String("read-missing"))
        return awaitTask(keyring.read(service, "refresh_token"));
    if (call == QLatin1String("write"))
        return awaitTask(keyring.write(service, "access_token", "t-2"));
    if (call == QLatin1String("remove"))
        return awaitTask(keyring.remove(service, "access_token"));
    return awaitTask(keyring.remove(service, "refresh_token"));
}
