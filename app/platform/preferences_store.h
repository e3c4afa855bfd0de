#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include "velmora_app_export.h"

namespace velmora {

class VELMORA_APP_EXPORT PreferencesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file was read and is not a store: not JSON, or values of kinds the store never writes.
// Reading it again will not change that.
class VELMORA_APP_EXPORT PreferencesCorrupt : public PreferencesError {
public:
    using PreferencesError::PreferencesError;
};

// Small texts and flags that survive a restart: one JSON object in one file, all of it held in
// memory. Reads answer from memory; a write changes memory at once and then replaces the file
// atomically on a background thread, writes completing in the order they were made.
class VELMORA_APP_EXPORT PreferencesStore {
public:
    // The backing file is <directory>/<filePrefix>.json.
    static constexpr const char *filePrefix = "velmora_prefs";
    static constexpr const char *name = "PreferencesStore";

    // Puts the bytes in the file at `path`, whole or not at all; true when they are there.
    // Runs on the writer thread.
    using FileWriter = std::function<bool(const QString &path, const QByteArray &bytes)>;
    // The one used unless open() is given another: QSaveFile's atomic replacement.
    static bool saveFile(const QString &path, const QByteArray &bytes);

    // Loads the file (a missing file is an empty store). Throws PreferencesError when the folder
    // cannot be made or the file cannot be read or is not a JSON object of texts and booleans.
    static std::unique_ptr<PreferencesStore> open(const QString &directory, FileWriter writer = {});
    // Waits for the writes still under way.
    ~PreferencesStore();

    QString filePath() const { return m_path; }

    // Throw PreferencesError when the stored value has the other kind.
    std::optional<QString> getString(const QString &key) const;
    // A text as its UTF-8 bytes, shared with the store rather than converted: for large texts.
    std::optional<QByteArray> getUtf8(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    bool containsKey(const QString &key) const { return m_values.contains(key); }

    // The flag says whether the file was written.
    QCoro::Task<bool> setString(const QString &key, const QString &value);
    // A text given as UTF-8 bytes, kept as they are (the same value as setString with its
    // decoding). Bytes that are not UTF-8 are written to the file with replacement characters.
    QCoro::Task<bool> setUtf8(const QString &key, const QByteArray &value);
    QCoro::Task<bool> setBool(const QString &key, bool value);
    QCoro::Task<bool> remove(const QString &key);

    // Writes made and not yet finished.
    int pendingWrites() const { return m_pending.load(); }
    // Completes when every write made before the call has finished, whether it succeeded or not.
    QCoro::Task<> flushed();
    // Blocks until every write made so far has finished, at most `bound`; false when some are
    // still under way then. For the way out of the process, when the event loop no longer runs.
    bool flush(std::chrono::milliseconds bound);

private:
    // Texts are held as UTF-8, the form the file has: the largest text (the offline sessions) is
    // written in that form and read back in it, never converted on the UI thread.
    using Value = std::variant<QByteArray, bool>;
    // How long the writer waits before each new try of a failed write, in milliseconds.
    static constexpr unsigned long retryWaits[] = {100, 400, 1600};

    PreferencesStore(QString path, QMap<QString, Value> values, FileWriter writer);
    QCoro::Task<bool> persist();

    QString m_path;
    QMap<QString, Value> m_values;
    FileWriter m_writeFile;
    std::atomic<int> m_pending{0};
    std::unique_ptr<QThreadPool> m_writer;
};

} // namespace velmora
