#pragma once

#include <QMap>
#include <QString>
#include <QThreadPool>

#include <QCoro/QCoroTask>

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

// Small texts and flags that survive a restart: one JSON object in one file, all of it held in
// memory. Reads answer from memory; a write changes memory at once and then replaces the file
// atomically on a background thread, writes completing in the order they were made.
class VELMORA_APP_EXPORT PreferencesStore {
public:
    // The backing file is <directory>/<filePrefix>.json.
    static constexpr const char *filePrefix = "velmora_prefs";
    static constexpr const char *name = "PreferencesStore";

    // Loads the file (a missing file is an empty store). Throws PreferencesError when the folder
    // cannot be made or the file cannot be read or is not a JSON object of texts and booleans.
    static std::unique_ptr<PreferencesStore> open(const QString &directory);
    ~PreferencesStore();

    QString filePath() const { return m_path; }

    // Throw PreferencesError when the stored value has the other kind.
    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    bool containsKey(const QString &key) const { return m_values.contains(key); }

    // The flag says whether the file was written.
    QCoro::Task<bool> setString(const QString &key, const QString &value);
    QCoro::Task<bool> setBool(const QString &key, bool value);
    QCoro::Task<bool> remove(const QString &key);

private:
    using Value = std::variant<QString, bool>;
    explicit PreferencesStore(QString path, QMap<QString, Value> values);
    QCoro::Task<bool> persist();

    QString m_path;
    QMap<QString, Value> m_values;
    std::unique_ptr<QThreadPool> m_writer;
};

} // namespace velmora
