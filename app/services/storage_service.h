#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/preferences_store.h"
#include "velmora_app_export.h"

namespace velmora {

class ErrorReporter;

// The application's one gateway to its preferences. Opened once at start; a file that is not a
// store is moved aside (never deleted: it may hold unsent work) and a fresh store opened; one that
// cannot be read is read once more. When that fails too the application runs without
// persistence: reads find nothing and writes answer false. The recovery is reported to `reporter`.
class VELMORA_APP_EXPORT StorageService {
public:
    StorageService(QString directory, ErrorReporter &reporter);

    QCoro::Task<> init();
    bool isOpen() const { return m_prefs != nullptr; }
    QString directory() const { return m_directory; }

    std::optional<QString> getString(const QString &key) const;
    // A text as UTF-8 bytes, without converting it: for large texts.
    std::optional<QByteArray> getUtf8(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    bool containsKey(const QString &key) const;
    QCoro::Task<bool> setString(const QString &key, const QString &value);
    QCoro::Task<bool> setUtf8(const QString &key, const QByteArray &value);
    QCoro::Task<bool> setBool(const QString &key, bool value);
    QCoro::Task<bool> remove(const QString &key);

    // Completes when every write made before the call has finished (at once in degraded mode).
    QCoro::Task<> flushed();
    // Blocks until the writes made so far are on disk, at most `bound`; false when some are still
    // under way then. Called on the way out of the process.
    bool flush(std::chrono::milliseconds bound);
    int pendingWrites() const;

private:
    void _moveCorruptStoreAside();

    QString m_directory;
    ErrorReporter &m_reporter;
    std::unique_ptr<PreferencesStore> m_prefs;
};

} // namespace velmora
