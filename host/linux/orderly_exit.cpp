#include "linux/orderly_exit.h"

#include "linux/host_log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace velmora {
namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end is all the signal handler touches; -1 while no instance handles signals.
volatile sig_atomic_t signalPipeWrite = -1;
int signalPipeRead = -1;

extern "C" void onSignal(int number) {
    // Only async-signal-safe calls here: one byte into the pipe, errno as it was.
    const int savedErrno = errno;
    const int fd = signalPipeWrite;
    if (fd >= 0) {
        const char byte = char(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

QString signalName(int number) {
    switch (number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(number);
    }
}

} // namespace

OrderlyExit::OrderlyExit(Flush flush, std::chrono::milliseconds bound, QObject *parent)
    : QObject(parent), m_flush(std::move(flush)), m_bound(bound) {
    QCoreApplication *app = QCoreApplication::instance();
    Q_ASSERT(app);
    connect(app, &QCoreApplication::aboutToQuit, this, &OrderlyExit::onAboutToQuit);
#ifndef QT_NO_SESSIONMANAGER
    if (auto *gui = qobject_cast<QGuiApplication *>(app)) {
        // The session manager asks before the session ends; the application may not get another
        // turn after that (the X server goes away, or the session sends signals).
        connect(gui, &QGuiApplication::commitDataRequest, this, &OrderlyExit::onCommitData,
                Qt::DirectConnection);
    }
#endif

    int fds[2];
    if (signalPipeWrite >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        hostLog(QStringLiteral("signals end the process at once: the signal pipe is not available"));
        return;
    }
    signalPipeRead = fds[0];
    signalPipeWrite = fds[1];
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : handledSignals)
        ::sigaction(number, &action, nullptr);
    m_notifier = new QSocketNotifier(signalPipeRead, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &OrderlyExit::onSignalPipe);
}

OrderlyExit::~OrderlyExit() {
    if (!m_notifier)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : handledSignals)
        ::sigaction(number, &action, nullptr);
    const int writeEnd = signalPipeWrite;
    signalPipeWrite = -1;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(writeEnd);
    ::close(signalPipeRead);
    signalPipeRead = -1;
}

void OrderlyExit::onSignalPipe() {
    char bytes[16];
    ssize_t n;
    while ((n = ::read(signalPipeRead, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            const int number = bytes[i];
            hostLog(signalName(number) + QStringLiteral(" received: quitting"));
            emit signalReceived(number);
        }
    }
    QCoreApplication::quit();
}

void OrderlyExit::onAboutToQuit() {
    m_quitting = true;
    m_leaving = QDeadlineTimer(m_bound);
    flushWithin(m_leaving, QStringLiteral("on quit"));
}

void OrderlyExit::onCommitData(QSessionManager &) {
    // The session may still be cancelled: this wait has its own bound.
    flushWithin(QDeadlineTimer(m_bound), QStringLiteral("at the end of the desktop session"));
}

bool OrderlyExit::finish() {
    return flushWithin(m_quitting ? m_leaving : QDeadlineTimer(m_bound),
                       QStringLiteral("after the event loop"));
}

bool OrderlyExit::flushWithin(QDeadlineTimer deadline, const QString &why) {
    const qint64 given = deadline.remainingTime();
    if (m_flush(std::chrono::milliseconds(given)))
        return true;
    // Said once: a later wait that found no time left adds nothing.
    if (given > 0)
        hostLog(QStringLiteral("preference writes still pending %1 after waiting %2 ms: ending without them")
                    .arg(why)
                    .arg(given));
    return false;
}

} // namespace velmora
