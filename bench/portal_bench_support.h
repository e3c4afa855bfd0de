#pragma once

// What the portal capture benchmarks share: the process's resident size, and one capture through
// the messenger as the application asks for it.

#include "platform/messenger.h"

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

// The resident size of this process, in kB (VmRSS); 0 when it cannot be read.
inline qint64 residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// One "capture" call on the screenshot channel; the files written, empty when none came within 30 s.
// The wait runs an event loop, as the host's own does: a loop that polls (QTest::qWaitFor sleeps
// 10 ms between its turns) would add its naps to every step of the conversation with the portal
// and PipeWire, and measure them instead of the capture.
inline QStringList captureThrough(velmora::Messenger &messenger, const QString &path) {
    bool answered = false;
    velmora::ChannelResponse response;
    QEventLoop loop;
    messenger.invokeMethod(QStringLiteral("com.velmora.screenshot"), QStringLiteral("capture"),
                           QVariantMap{{QStringLiteral("path"), path}},
                           [&](const velmora::ChannelResponse &r) {
                               response = r;
                               answered = true;
                               loop.quit();
                           });
    if (!answered) {
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!answered)
        return {};
    return response.kind == velmora::ChannelResponse::Kind::Success ? response.value.toStringList()
                                                                    : QStringList();
}
