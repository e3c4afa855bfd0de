#pragma once

#include "main.h"
#include "platform/messenger.h"

#include "test_http_server.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// What an application start needs around it: private data folders, a settings file whose
// error-reporting DSN points at a local endpoint, and the messenger.
struct StartFixture {
    QTemporaryDir configDir;
    TestHttpServer reportEndpoint;
    velmora::Messenger messenger;

    StartFixture() {
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
        reportEndpoint.listen();
        QFile settings(configDir.filePath("velmora.conf"));
        settings.open(QIODevice::WriteOnly);
        settings.write(QStringLiteral("error_reporting_dsn=\"http://key@127.0.0.1:%1/1\"\n")
                           .arg(reportEndpoint.port())
                           .toUtf8());
    }

    velmora::AppOptions options() {
        velmora::AppOptions o;
        o.messenger = &messenger;
        o.settingsPath = configDir.filePath("velmora.conf");
        return o;
    }
};
