#include "server_process.h"

#include "event_wait.h"

#include <QRegularExpression>

#ifndef VELMORA_SERVER_PROGRAM
#error "VELMORA_SERVER_PROGRAM must name the built velmora-server"
#endif

namespace {
constexpr int startTimeoutMs = 30000;
constexpr int commandTimeoutMs = 30000;
} // namespace

ServerProcess::ServerProcess(QString dataDir) : m_dataDir(std::move(dataDir)) {
    // The server's own log (stderr) goes with the test's output; it holds no secrets.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ServerProcess::~ServerProcess() {
    kill();
}

QString ServerProcess::start(quint16 port) {
    if (isRunning())
        return QStringLiteral("the server is already running");
    m_pending.clear();
    m_listening = false;
    m_process.start(QStringLiteral(VELMORA_SERVER_PROGRAM),
                    {QStringLiteral("--data"), m_dataDir, QStringLiteral("--port"), QString::number(port)});
    if (!m_process.waitForStarted(startTimeoutMs))
        return QStringLiteral("velmora-server did not start: ") + m_process.errorString();
    const bool ended = waitUntil(
        [this] {
            readLines();
            return m_listening || m_process.state() == QProcess::NotRunning;
        },
        startTimeoutMs);
    if (!ended || !m_listening)
        return QStringLiteral("velmora-server printed no start-up line (exit code %1)")
            .arg(m_process.exitCode());
    return {};
}

void ServerProcess::readLines() {
    m_pending += m_process.readAllStandardOutput();
    static const QRegularExpression listening(
        QStringLiteral("^velmora-server listening on http://127\\.0\\.0\\.1:(\\d+)$"));
    static const QRegularExpression created(
        QStringLiteral("^Demo account created: user name \"demo\", password \"([^\"]+)\""));
    qsizetype end = -1;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
        m_pending.remove(0, end + 1);
        if (const QRegularExpressionMatch m = created.match(line); m.hasMatch()) {
            m_demoPassword = m.captured(1);
            continue; // the password stays out of the test's output
        }
        qInfo().noquote() << "velmora-server:" << line;
        if (const QRegularExpressionMatch m = listening.match(line); m.hasMatch()) {
            m_port = quint16(m.captured(1).toUInt());
            m_listening = true;
        }
    }
}

void ServerProcess::kill() {
    if (!isRunning())
        return;
    m_process.kill();
    m_process.waitForFinished(startTimeoutMs);
}

QString ServerProcess::runCommand(const QStringList &arguments) {
    QProcess command;
    command.setProcessChannelMode(QProcess::MergedChannels);
    command.start(QStringLiteral(VELMORA_SERVER_PROGRAM),
                  QStringList{QStringLiteral("--data"), m_dataDir} + arguments);
    if (!command.waitForFinished(commandTimeoutMs))
        return QStringLiteral("velmora-server %1 did not finish").arg(arguments.join(QLatin1Char(' ')));
    const QString output = QString::fromUtf8(command.readAll());
    if (command.exitStatus() != QProcess::NormalExit || command.exitCode() != 0)
        return output.isEmpty() ? QStringLiteral("failed") : output;
    qInfo().noquote() << "velmora-server" << arguments.join(QLatin1Char(' ')) << "->" << output.trimmed();
    return {};
}
