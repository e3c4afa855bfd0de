#include "services/storage_service.h"

#include "platform/error_reporter.h"
#include "shared/logging.h"
#include "shared/stack_trace.h"

#include <QDateTime>
#include <QFile>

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
    bool corrupt = false;
    try {
        std::rethrow_exception(failure);
    } catch (const PreferencesCorrupt &) {
        corrupt = true;
    } catch (...) {
    }
    const QString trace = currentStackTrace();
    qCWarning(lcStorage).noquote() << storeName + " load failed, recovering: " +
                                          ErrorReporter::describe(failure).second + "\n" + trace;
    co_await m_reporter.captureException(failure, trace);
    // The file may hold sessions and uploads not yet sent: it is never deleted. One that reads
    // but is not a store is moved aside for a fresh one; one that could not be read at all (an
    // I/O error, a permission) is left as it is and read once more, else this run goes without.
    if (corrupt)
        _moveCorruptStoreAside();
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

void StorageService::_moveCorruptStoreAside() {
    const QString path = m_directory + QLatin1Char('/') + QLatin1String(PreferencesStore::filePrefix) +
                         QStringLiteral(".json");
    // Not ending in ".json", so that nothing takes it for a store again.
    const QString aside =
        path + QStringLiteral(".corrupt-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    if (QFile::rename(path, aside))
        qCWarning(lcStorage).noquote() << "moved corrupt prefs file aside: " + path + " -> " + aside;
    else
        qCWarning(lcStorage).noquote() << "could not move corrupt prefs file aside: " + path;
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
