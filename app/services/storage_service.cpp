#include "services/storage_service.h"

#include "platform/error_reporter.h"
#include "shared/logging.h"
#include "shared/stack_trace.h"

#include <QDir>
#include <QFileInfo>

namespace velmora {
namespace {
QCoro::Task<bool> degraded() {
    co_return false;
}
} // namespace

StorageService::StorageService(QString directory, ErrorReporter &reporter)
    : m_directory(std::move(directory)), m_reporter(reporter) {}

QCoro::Task<> StorageService::init() {
    const QString storeName = QLatin1String(PreferencesStore::name);
    std::exception_ptr failure;
    try {
        m_prefs = PreferencesStore::open(m_directory);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    const QString trace = currentStackTrace();
    qCWarning(lcStorage).noquote() << storeName + " load failed, recovering: " +
                                          ErrorReporter::describe(failure).second + "\n" + trace;
    co_await m_reporter.captureException(failure, trace);
    _deleteCorruptStore();
    try {
        m_prefs = PreferencesStore::open(m_directory);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    qCWarning(lcStorage).noquote() << storeName + " unrecoverable, running without it: " +
                                          ErrorReporter::describe(failure).second + "\n" +
                                          currentStackTrace();
    co_await m_reporter.captureException(failure, currentStackTrace());
}

void StorageService::_deleteCorruptStore() {
    const QDir dir(m_directory);
    if (!dir.exists())
        return;
    if (!QFileInfo(m_directory).isReadable()) {
        qCWarning(lcStorage).noquote() << "could not clear corrupt prefs store: cannot list " + m_directory;
        return;
    }
    const QString prefix = QLatin1String(PreferencesStore::filePrefix);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (!entry.isFile() || entry.isSymLink())
            continue;
        const QString segment = entry.fileName();
        if (!segment.startsWith(prefix) || !segment.endsWith(QLatin1String(".json")))
            continue;
        if (QFile::remove(entry.filePath()))
            qCInfo(lcStorage).noquote() << "deleted corrupt prefs file: " + entry.filePath();
    }
}

std::optional<QString> StorageService::getString(const QString &key) const {
    return m_prefs ? m_prefs->getString(key) : std::nullopt;
}

std::optional<QByteArray> StorageService::getUtf8(const QString &key) const {
    return m_prefs ? m_prefs->getUtf8(key) : std::nullopt;
}

std::optional<bool> StorageService::getBool(const QString &key) const {
    return m_prefs ? m_prefs->getBool(key) : std::nullopt;
}

bool StorageService::containsKey(const QString &key) const {
    return m_prefs && m_prefs->containsKey(key);
}

QCoro::Task<bool> StorageService::setString(const QString &key, const QString &value) {
    return m_prefs ? m_prefs->setString(key, value) : degraded();
}

QCoro::Task<bool> StorageService::setUtf8(const QString &key, const QByteArray &value) {
    return m_prefs ? m_prefs->setUtf8(key, value) : degraded();
}

QCoro::Task<bool> StorageService::setBool(const QString &key, bool value) {
    return m_prefs ? m_prefs->setBool(key, value) : degraded();
}

QCoro::Task<bool> StorageService::remove(const QString &key) {
    return m_prefs ? m_prefs->remove(key) : degraded();
}

QCoro::Task<> StorageService::flushed() {
    if (m_prefs)
        co_await m_prefs->flushed();
}

bool StorageService::flush(std::chrono::milliseconds bound) {
    return !m_prefs || m_prefs->flush(bound);
}

int StorageService::pendingWrites() const {
    return m_prefs ? m_prefs->pendingWrites() : 0;
}

} // namespace velmora
