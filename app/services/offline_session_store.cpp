#include "services/offline_session_store.h"

#include "shared/logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <string>

namespace velmora {
namespace {
using json = nlohmann::ordered_json;

QList<OfflineSession> decode(const QString &text, const Clock &clock) {
    const json document = json::parse(text.toStdString());
    if (!document.is_array())
        throw OfflineRecordError("the stored offline sessions are not a JSON array");
    QList<OfflineSession> sessions;
    sessions.reserve(static_cast<qsizetype>(document.size()));
    // The element's position, for the error text only.
    const auto where = [](std::size_t index) {
        std::string text("[");
        text += std::to_string(index);
        text += ']';
        return text;
    };
    for (std::size_t index = 0; index < document.size(); ++index) {
        const json &element = document[index];
        if (!element.is_object())
            throw OfflineRecordError(where(index) + " is not a JSON object");
        try {
            sessions.append(OfflineSession::fromJson(element, clock));
        } catch (const OfflineRecordError &e) {
            throw OfflineRecordError(where(index) + ": " + e.what());
        }
    }
    return sessions;
}

bool sameContent(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (file.size() != bytes.size() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll() == bytes;
}
} // namespace

OfflineSessionStore::OfflineSessionStore(StorageService &storage, const Clock &clock)
    : m_storage(storage), m_clock(clock) {}

OfflineSessionStore::Loaded OfflineSessionStore::_load() const {
    Loaded loaded;
    std::optional<QString> text;
    try {
        text = m_storage.getString(QLatin1String(storageKey));
        if (!text || text->isEmpty()) {
            m_snapshot.reset();
            return loaded;
        }
        if (!m_snapshot || m_snapshot->text != *text) {
            m_snapshot.reset();
            QList<OfflineSession> sessions = decode(*text, m_clock);
            const qsizetype count = sessions.size();
            m_snapshot = Snapshot{*text, std::move(sessions), QList<QByteArray>(count)};
        }
        loaded.sessions = m_snapshot->sessions;
        loaded.encoded = m_snapshot->encoded;
    } catch (const std::exception &e) {
        qCWarning(lcOfflineStore).noquote()
            << QStringLiteral("offline sessions decode failed: ") + QString::fromUtf8(e.what());
        // A value of another kind than text (the preferences refuse to read it) holds no
        // sessions, so there is nothing to keep in that case.
        if (text && !text->isEmpty())
            loaded.unreadable = text;
    }
    return loaded;
}

QList<OfflineSession> OfflineSessionStore::loadAll() const {
    return _load().sessions;
}

QList<OfflineSession> OfflineSessionStore::pending() const {
    QList<OfflineSession> sessions = loadAll();
    sessions.removeIf([](const OfflineSession &session) { return !session.isPending(); });
    return sessions;
}

bool OfflineSessionStore::hasPending() const {
    const QList<OfflineSession> sessions = loadAll();
    return std::any_of(sessions.cbegin(), sessions.cend(),
                       [](const OfflineSession &session) { return session.isPending(); });
}

QCoro::Task<> OfflineSessionStore::upsert(OfflineSession session) {
    Loaded loaded = _load();
    const auto found =
        std::find_if(loaded.sessions.cbegin(), loaded.sessions.cend(),
                     [&](const OfflineSession &stored) { return stored.localId == session.localId; });
    if (found != loaded.sessions.cend()) {
        const qsizetype index = found - loaded.sessions.cbegin();
        loaded.sessions[index] = std::move(session);
        loaded.encoded[index].clear();
    } else {
        loaded.sessions.append(std::move(session));
        loaded.encoded.append(QByteArray());
    }
    co_await _saveAll(loaded);
}

QCoro::Task<> OfflineSessionStore::remove(QString localId) {
    Loaded loaded = _load();
    for (qsizetype index = loaded.sessions.size() - 1; index >= 0; --index) {
        if (loaded.sessions[index].localId == localId) {
            loaded.sessions.removeAt(index);
            loaded.encoded.removeAt(index);
        }
    }
    co_await _saveAll(loaded);
}

QCoro::Task<> OfflineSessionStore::finalizeStaleRecordings() {
    Loaded loaded = _load();
    bool changed = false;
    for (qsizetype index = 0; index < loaded.sessions.size(); ++index) {
        if (loaded.sessions[index].status != OfflineSessionStatus::recording)
            continue;
        OfflineSession &session = loaded.sessions[index];
        session.status = OfflineSessionStatus::pendingSync;
        if (!session.endedAt)
            session.endedAt = m_clock.now().toLocal();
        loaded.encoded[index].clear();
        changed = true;
    }
    if (changed)
        co_await _saveAll(loaded);
}

QCoro::Task<bool> OfflineSessionStore::_saveAll(Loaded &next) {
    if (next.unreadable)
        _keepUnreadable(*next.unreadable);
    // The same text as dumping the JSON array of all sessions, with only the changed ones encoded.
    qsizetype size = 2;
    for (qsizetype index = 0; index < next.sessions.size(); ++index) {
        if (next.encoded[index].isEmpty())
            next.encoded[index] = QByteArray::fromStdString(next.sessions[index].toJson().dump());
        size += next.encoded[index].size() + 1;
    }
    QByteArray bytes;
    bytes.reserve(size);
    bytes.append('[');
    for (qsizetype index = 0; index < next.encoded.size(); ++index) {
        if (index > 0)
            bytes.append(',');
        bytes.append(next.encoded[index]);
    }
    bytes.append(']');
    const QString text = QString::fromUtf8(bytes);
    m_snapshot = Snapshot{text, next.sessions, next.encoded};
    return m_storage.setString(QLatin1String(storageKey), text);
}

void OfflineSessionStore::_keepUnreadable(const QString &text) const {
    const QByteArray bytes = text.toUtf8();
    const QDir dir(m_storage.directory());
    const QString prefix = QLatin1String(unreadableFilePrefix);

    // Keep each unreadable text once, also across runs: a text that failed to be replaced on disk
    // comes back after a restart, and would otherwise be copied again at every start.
    const QStringList kept = dir.entryList({prefix + QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
    for (const QString &name : kept) {
        if (sameContent(dir.filePath(name), bytes))
            return;
    }

    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(m_clock.now().millisecondsSinceEpoch(), Qt::LocalTime)
            .toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // The list may name applications, window titles and addresses: readable by the user alone.
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    QString error;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString suffix = attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt);
        const QString path = dir.filePath(prefix + stamp + suffix + QStringLiteral(".json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly)) {
            error = file.errorString();
            if (QFileInfo::exists(path))
                continue;
            break;
        }
        if (file.write(bytes) == bytes.size() && file.flush()) {
            file.close();
            qCWarning(lcOfflineStore).noquote()
                << QStringLiteral("kept unreadable offline sessions in ") + path;
            return;
        }
        error = file.errorString();
        file.close();
        file.remove();
        break;
    }
    qCWarning(lcOfflineStore).noquote()
        << QStringLiteral("could not keep unreadable offline sessions: ") + error;
}

} // namespace velmora
