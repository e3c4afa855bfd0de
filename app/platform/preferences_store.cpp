#include "platform/preferences_store.h"

#include "shared/logging.h"
#include "shared/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <limits>

namespace velmora {
namespace {
using json = nlohmann::json;
}

PreferencesStore::PreferencesStore(QString path, QMap<QString, Value> values, FileWriter writer)
    : m_path(std::move(path)), m_values(std::move(values)),
      m_writeFile(writer ? std::move(writer) : FileWriter(&PreferencesStore::saveFile)),
      m_writer(std::make_unique<QThreadPool>()) {
    // One writer thread keeps the writes in the order they were made.
    m_writer->setMaxThreadCount(1);
    m_writer->setExpiryTimeout(-1);
}

PreferencesStore::~PreferencesStore() {
    m_writer->waitForDone();
}

bool PreferencesStore::saveFile(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The new file replaces the old one with the mode set here, not the umask's.
    file.setPermissions(ownerOnlyFile);
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

std::unique_ptr<PreferencesStore> PreferencesStore::open(const QString &directory, FileWriter writer) {
    if (!makePrivateFolder(directory))
        throw PreferencesError("cannot create the folder " + directory.toStdString());
    const QString path = directory + QLatin1Char('/') + QLatin1String(filePrefix) + QStringLiteral(".json");
    // Written by an older build, or copied in, with the default mode.
    keepPrivate(path);
    QMap<QString, Value> values;
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw PreferencesError("cannot read " + path.toStdString() + ": " +
                                   file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw PreferencesError("cannot read " + path.toStdString() + ": " +
                                   file.errorString().toStdString());
        json document;
        try {
            document = json::parse(bytes.constBegin(), bytes.constEnd());
        } catch (const json::exception &e) {
            throw PreferencesCorrupt(path.toStdString() + " is not valid JSON: " + e.what());
        }
        if (!document.is_object())
            throw PreferencesCorrupt(path.toStdString() + " does not hold a JSON object");
        for (const auto &[key, value] : document.items()) {
            const QString qkey = QString::fromStdString(key);
            if (value.is_string())
                values.insert(qkey, QByteArray::fromStdString(value.get_ref<const std::string &>()));
            else if (value.is_boolean())
                values.insert(qkey, value.get<bool>());
            else
                throw PreferencesCorrupt(path.toStdString() + ": the value of \"" + key +
                                         "\" is neither text nor boolean");
        }
    }
    return std::unique_ptr<PreferencesStore>(
        new PreferencesStore(path, std::move(values), std::move(writer)));
}

std::optional<QString> PreferencesStore::getString(const QString &key) const {
    const std::optional<QByteArray> text = getUtf8(key);
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(*text);
}

std::optional<QByteArray> PreferencesStore::getUtf8(const QString &key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    if (const auto *text = std::get_if<QByteArray>(&it.value()))
        return *text;
    throw PreferencesError("the value of \"" + key.toStdString() + "\" is not text");
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    if (const auto *flag = std::get_if<bool>(&it.value()))
        return *flag;
    throw PreferencesError("the value of \"" + key.toStdString() + "\" is not a boolean");
}

QCoro::Task<bool> PreferencesStore::setString(const QString &key, const QString &value) {
    m_values.insert(key, value.toUtf8());
    return persist();
}

QCoro::Task<bool> PreferencesStore::setUtf8(const QString &key, const QByteArray &value) {
    m_values.insert(key, value);
    return persist();
}

QCoro::Task<bool> PreferencesStore::setBool(const QString &key, bool value) {
    m_values.insert(key, value);
    return persist();
}

QCoro::Task<bool> PreferencesStore::remove(const QString &key) {
    m_values.remove(key);
    return persist();
}

QCoro::Task<> PreferencesStore::flushed() {
    // The writer runs one job at a time in the order given, so an empty job ends after every
    // write queued before it.
    co_await QtConcurrent::run(m_writer.get(), [] {});
}

bool PreferencesStore::flush(std::chrono::milliseconds bound) {
    const auto limit = std::chrono::milliseconds(std::numeric_limits<int>::max());
    return m_writer->waitForDone(int(std::clamp(bound, std::chrono::milliseconds(0), limit).count()));
}

QCoro::Task<bool> PreferencesStore::persist() {
    // The snapshot is taken now (an implicitly shared copy, so it costs nothing here), and the
    // file always reflects the writes up to this one. Encoding the whole file happens on the
    // writer thread: with a long offline session it is tens of milliseconds.
    const QMap<QString, Value> snapshot = m_values;
    const QString path = m_path;
    ++m_pending;
    // The store outlives its writes (its destructor waits for them), so the job may use it.
    QFuture<bool> written = QtConcurrent::run(m_writer.get(), [this, path, snapshot] {
        struct Finished {
            std::atomic<int> &pending;
            ~Finished() { --pending; }
        } finished{m_pending};
        json document = json::object();
        for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it) {
            const std::string key = it.key().toStdString();
            if (const auto *text = std::get_if<QByteArray>(&it.value()))
                document[key] = text->toStdString();
            else
                document[key] = std::get<bool>(it.value());
        }
        // Texts from setString are UTF-8 by construction; bytes given as they are may not be, and
        // a stray byte must not cost the whole file.
        const QByteArray bytes =
            QByteArray::fromStdString(document.dump(-1, ' ', false, json::error_handler_t::replace));
        bool landed = m_writeFile(path, bytes);
        // A failed write (a full disk, a passing I/O error) is tried again a few times, unless a
        // newer write is already queued: that one holds everything this one does.
        for (int attempt = 0; !landed && attempt < int(std::size(retryWaits)) && m_pending.load() == 1;
             ++attempt) {
            qCWarning(lcStorage).noquote() << QStringLiteral("could not write %1: trying again in %2 ms")
                                                  .arg(path)
                                                  .arg(retryWaits[attempt]);
            QThread::msleep(retryWaits[attempt]);
            landed = m_writeFile(path, bytes);
        }
        if (!landed)
            qCWarning(lcStorage).noquote()
                << QStringLiteral("could not write %1: the preferences are kept in memory and written "
                                  "with the next change")
                       .arg(path);
        return landed;
    });
    co_return co_await written;
}

} // namespace velmora
