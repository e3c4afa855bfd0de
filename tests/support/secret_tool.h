#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// libsecret's command-line tool, which finds entries the way libsecret-based programs stored them:
// runs it with `arguments`, `input` on its standard input, and gives back what it printed.
inline QString secretTool(const QStringList &arguments, const QByteArray &input = {}) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(20000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}
