#include "log_capture.h"

#include <QMutex>

namespace {
QMutex mutex;
QList<LogCapture::Line> captured;
QtMessageHandler previous = nullptr;
LogCapture *active = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    {
        QMutexLocker lock(&mutex);
        if (active)
            captured.append(
                {type, QString::fromLatin1(context.category ? context.category : "default"), message});
    }
    if (previous)
        previous(type, context, message);
}
} // namespace

QString LogCapture::Line::text() const {
    return category == QLatin1String("default") ? message : category + QStringLiteral(": ") + message;
}

LogCapture::LogCapture() {
    QMutexLocker lock(&mutex);
    captured.clear();
    active = this;
    previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous);
    QMutexLocker lock(&mutex);
    active = nullptr;
    captured.clear();
}

QList<LogCapture::Line> LogCapture::lines() const {
    QMutexLocker lock(&mutex);
    return captured;
}

QStringList LogCapture::texts() const {
    QStringList out;
    for (const auto &line : lines())
        out << line.text();
    return out;
}

int LogCapture::count(const QString &fragment) const {
    int n = 0;
    for (const auto &line : lines())
        n += line.text().contains(fragment) ? 1 : 0;
    return n;
}

QString LogCapture::all() const {
    return texts().join(QLatin1Char('\n'));
}

void LogCapture::clear() {
    QMutexLocker lock(&mutex);
    captured.clear();
}
