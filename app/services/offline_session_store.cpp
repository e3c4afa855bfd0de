#include "services/offline_session_store.h"

#include "shared/private_files.h"

#include "shared/logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace velmora {
namespace {
using json = nlohmann::ordered_json;

// Every "filePath" text in a JSON text that cannot be read as records, found as well as can be:
// through the JSON when it is JSON, else in the raw text. Used only to keep files, so finding a
// path too many is harmless and missing one is not.
void collectFilePaths(const json &value, QSet<QString> &out);

void collectFilePathsInText(const QString &text, QSet<QString> &out) {
    const json document = json::parse(text.toStdString(), nullptr, false);
    if (!document.is_discarded()) {
        collectFilePaths(document, out);
        return;
    }
    static const QRegularExpression quotedPath(QStringLiteral(R"re("filePath"\s*:\s*("(?:[^"\\]|\\.)*"))re"));
    for (auto it = quotedPath.globalMatch(text); it.hasNext();) {
        const json path = json::parse(it.next().captured(1).toStdString(), nullptr, false);
        if (path.is_string())
            out.insert(QString::fromStdString(path.get<std::string>()));
    }
}

void collectFilePaths(const json &value, QSet<QString> &out) {
    if (value.is_array()) {
        for (const json &element : value)
            collectFilePaths(element, out);
        return;
    }
    if (!value.is_object())
        return;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "filePath" && it->is_string())
            out.insert(QString::fromStdString(it->get<std::string>()));
        else if (it.key() == "unreadable" && it->is_string())
            collectFilePathsInText(QString::fromStdString(it->get<std::string>()), out);
        else
            collectFilePaths(*it, out);
    }
}

const json *member(const json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString textMember(const json &object, const char *key) {
    const json *value = member(object, key);
    if (!value)
        return {};
    if (!value->is_string())
        throw OfflineRecordError(std::string("\"") + key + "\" is not a string");
    return QString::fromStdString(value->get<std::string>());
}

// Whether two texts are the same; the stored text is most often the very one this store wrote,
// which needs no comparison of its characters.
bool sameText(const QByteArray &a, const QByteArray &b) {
    if (a.size() != b.size())
        return false;
    return a.constData() == b.constData() || a == b;
}

// Appends the texts of `values`, comma separated, to `out`, and gives back where each one stands,
// counted from `sessionAt` (with one more place for the end, as if a comma followed the last).
// A run of records equal to those at the same places in `previous` is copied in one piece from
// `previousSession`, the text `previousBounds` count in.
template <typename T>
QList<qsizetype> appendRecords(QByteArray &out, qsizetype sessionAt, const QList<T> &values,
                               const QList<T> *previous, const QList<qsizetype> *previousBounds,
                               QByteArrayView previousSession) {
    const bool known = previous && previousBounds->size() == previous->size() + 1;
    // The very list encoded last time (an unchanged list is shared, not copied): all of it again.
    const bool same =
        known && previous->size() == values.size() && previous->constData() == values.constData();
    const qsizetype comparable = known ? std::min(values.size(), previous->size()) : 0;
    QList<qsizetype> bounds;
    bounds.reserve(values.size() + 1);
    qsizetype index = 0;
    while (index < values.size()) {
        if (index > 0)
            out.append(',');
        qsizetype end = same ? values.size() : index;
        while (end < comparable && previous->at(end) == values.at(end))
            ++end;
        if (end > index) {
            const qsizetype from = previousBounds->at(index);
            const qsizetype shift = out.size() - sessionAt - from;
            out.append(previousSession.sliced(from, previousBounds->at(end) - 1 - from));
            for (qsizetype copied = index; copied < end; ++copied)
                bounds.append(previousBounds->at(copied) + shift);
            index = end;
        } else {
            bounds.append(out.size() - sessionAt);
            const std::string text = values.at(index).toJson().dump();
            out.append(text.data(), static_cast<qsizetype>(text.size()));
            ++index;
        }
    }
    bounds.append(out.size() - sessionAt + 1);
    return bounds;
}

bool sameContent(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (file.size() != bytes.size() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll() == bytes;
}
} // namespace

// SetAsideItem

json SetAsideItem::toJson() const {
    json out = json::object();
    out["item"] = item.toStdString();
    out["timeLogId"] = timeLogId.toStdString();
    out["localId"] = localId.toStdString();
    out["projectId"] = projectId.toStdString();
    if (screenshot) {
        out["filePath"] = screenshot->filePath.toStdString();
        out["screenshot"] = screenshot->toJson();
    }
    if (!activities.isEmpty()) {
        json samples = json::array();
        for (const ActivitySample &sample : activities)
            samples.push_back(sample.toJson());
        out["activities"] = std::move(samples);
    }
    out["reason"] = reason.toStdString();
    out["status"] = status;
    out["setAsideAt"] = setAsideAt.toLocal().toIso8601String().toStdString();
    return out;
}

SetAsideItem SetAsideItem::fromJson(const json &object, const Clock &clock) {
    if (!object.is_object())
        throw OfflineRecordError("the set-aside item is not a JSON object");
    SetAsideItem out;
    out.item = textMember(object, "item");
    out.timeLogId = textMember(object, "timeLogId");
    out.localId = textMember(object, "localId");
    out.projectId = textMember(object, "projectId");
    if (const json *shot = member(object, "screenshot"))
        out.screenshot = OfflineScreenshot::fromJson(*shot, clock);
    if (const json *samples = member(object, "activities")) {
        if (!samples->is_array())
            throw OfflineRecordError("\"activities\" is not an array");
        for (const json &sample : *samples)
            out.activities.append(ActivitySample::fromJson(sample, clock));
    }
    out.reason = textMember(object, "reason");
    if (const json *status = member(object, "status")) {
        if (!status->is_number_integer())
            throw OfflineRecordError("\"status\" is not an integer");
        out.status = status->get<int>();
    }
    const QString at = textMember(object, "setAsideAt");
    out.setAsideAt = DateTime::tryParse(at).value_or(clock.now()).toLocal();
    return out;
}

OfflineSessionStore::OfflineSessionStore(StorageService &storage, const Clock &clock)
    : m_storage(storage), m_clock(clock) {}

OfflineSessionStore::Loaded OfflineSessionStore::_load() const {
    Loaded loaded;
    std::optional<QByteArray> text;
    try {
        text = m_storage.getUtf8(QLatin1String(storageKey));
        if (!text || text->isEmpty()) {
            m_snapshot.reset();
            return loaded;
        }
        if (!m_snapshot || !sameText(m_snapshot->text, *text)) {
            m_snapshot.reset();
            QList<OfflineSession> sessions = offlineSessionsFromJson(QByteArrayView(*text), m_clock);
            const qsizetype count = sessions.size();
            m_snapshot = Snapshot{*text, std::move(sessions), QList<EncodedPtr>(count)};
        }
        loaded.text = m_snapshot->text;
        loaded.sessions = m_snapshot->sessions;
        loaded.encoded = m_snapshot->encoded;
        loaded.changed = QList<bool>(loaded.sessions.size(), false);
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

bool OfflineSessionStore::hasOpenTimeLog(const std::optional<QString> &account) const {
    const QList<OfflineSession> sessions = loadAll();
    return std::any_of(sessions.cbegin(), sessions.cend(), [&account](const OfflineSession &session) {
        return !session.kind && session.belongsTo(account) && !session.timeLogClosed &&
               (session.serverTimeLogId || session.status == OfflineSessionStatus::syncing);
    });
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
        loaded.markChanged(index);
    } else {
        loaded.append(std::move(session));
    }
    co_await _saveAll(loaded);
}

QCoro::Task<> OfflineSessionStore::remove(QString localId) {
    Loaded loaded = _load();
    for (qsizetype index = loaded.sessions.size() - 1; index >= 0; --index) {
        if (loaded.sessions[index].localId == localId)
            loaded.removeAt(index);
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
        loaded.markChanged(index);
        changed = true;
    }
    if (changed)
        co_await _saveAll(loaded);
}

QCoro::Task<std::optional<OfflineSession>>
OfflineSessionStore::update(QString localId, std::function<void(OfflineSession &)> change) {
    Loaded loaded = _load();
    const auto found = std::find_if(loaded.sessions.begin(), loaded.sessions.end(),
                                    [&](const OfflineSession &stored) { return stored.localId == localId; });
    if (found == loaded.sessions.end())
        co_return std::nullopt;
    const qsizetype index = found - loaded.sessions.begin();
    change(loaded.sessions[index]);
    loaded.markChanged(index);
    std::optional<OfflineSession> changed = loaded.sessions[index];
    co_await _saveAll(loaded);
    co_return changed;
}

QCoro::Task<std::optional<OfflineSession>>
OfflineSessionStore::takeIf(QString localId, std::function<bool(const OfflineSession &)> done) {
    Loaded loaded = _load();
    const auto found = std::find_if(loaded.sessions.cbegin(), loaded.sessions.cend(),
                                    [&](const OfflineSession &stored) { return stored.localId == localId; });
    if (found == loaded.sessions.cend() || !done(*found))
        co_return std::nullopt;
    const qsizetype index = found - loaded.sessions.cbegin();
    std::optional<OfflineSession> taken = loaded.sessions.at(index);
    loaded.removeAt(index);
    co_await _saveAll(loaded);
    co_return taken;
}

// Not coroutines: the change is handed to _keep as a named value, never as a temporary inside a
// co_await, which the GCC this project builds with miscompiles.
QCoro::Task<> OfflineSessionStore::keepScreenshot(QString timeLogId, QString projectId,
                                                  OfflineScreenshot screenshot,
                                                  std::optional<QString> account) {
    std::function<void(OfflineSession &)> add = [shot = std::move(screenshot)](OfflineSession &record) {
        record.screenshots.append(shot);
    };
    return _keep(std::move(timeLogId), std::move(projectId), std::move(account), std::move(add));
}

QCoro::Task<> OfflineSessionStore::keepActivity(QString timeLogId, QString projectId, ActivitySample sample,
                                                std::optional<QString> account, bool sentAlone,
                                                DeliveryState delivery) {
    std::function<void(OfflineSession &)> add = [kept = std::move(sample), sentAlone,
                                                 delivery](OfflineSession &record) {
        // Only a sample that starts the next batch can be that batch on its own.
        const bool startsBatch = record.activities.size() == record.activitiesAccepted;
        if (sentAlone && record.activityBatch == 0 && startsBatch)
            record.activityBatch = 1;
        if (startsBatch && delivery.hasFailed())
            record.activityDelivery = delivery;
        record.activities.append(kept);
        // New samples after the accepted ones: the record has activity to deliver again.
        record.activitiesSynced = false;
    };
    return _keep(std::move(timeLogId), std::move(projectId), std::move(account), std::move(add));
}

bool OfflineSessionStore::hasKeptUploads() const {
    const QList<OfflineSession> sessions = loadAll();
    return std::any_of(sessions.cbegin(), sessions.cend(),
                       [](const OfflineSession &session) { return session.isKeptUploads(); });
}

bool OfflineSessionStore::hasKeptUploads(const QString &timeLogId) const {
    const QList<OfflineSession> sessions = loadAll();
    return std::any_of(sessions.cbegin(), sessions.cend(), [&](const OfflineSession &session) {
        return session.isKeptUploads() && session.serverTimeLogId == timeLogId;
    });
}

QCoro::Task<> OfflineSessionStore::_keep(QString timeLogId, QString projectId, std::optional<QString> account,
                                         std::function<void(OfflineSession &)> add) {
    Loaded loaded = _load();
    const auto found = std::find_if(loaded.sessions.begin(), loaded.sessions.end(), [&](const auto &stored) {
        return stored.isKeptUploads() && stored.serverTimeLogId == timeLogId;
    });
    if (found != loaded.sessions.end()) {
        const qsizetype index = found - loaded.sessions.begin();
        add(*found);
        loaded.markChanged(index);
    } else {
        OfflineSession record;
        // One record per time log at a time: the time log's id makes the record's own.
        record.localId = QStringLiteral("kept_") + timeLogId;
        record.projectId = projectId;
        record.startedAt = m_clock.now().toLocal();
        record.status = OfflineSessionStatus::pendingSync;
        record.serverTimeLogId = timeLogId;
        record.kind = QString(OfflineSessionKind::keptUploads);
        // A time log is one account's: the first item kept names it for the record.
        record.account = std::move(account);
        add(record);
        loaded.append(std::move(record));
    }
    co_await _saveAll(loaded);
}

QList<SetAsideItem> OfflineSessionStore::setAsideItems() const {
    QList<SetAsideItem> items;
    std::optional<QString> text;
    try {
        text = m_storage.getString(QLatin1String(setAsideKey));
    } catch (const std::exception &e) {
        qCWarning(lcOfflineStore).noquote()
            << QStringLiteral("set-aside items cannot be read: ") + QString::fromUtf8(e.what());
        return items;
    }
    if (!text || text->isEmpty())
        return items;
    const json document = json::parse(text->toStdString(), nullptr, false);
    if (!document.is_array())
        return items;
    for (const json &element : document) {
        try {
            items.append(SetAsideItem::fromJson(element, m_clock));
        } catch (const std::exception &e) {
            qCWarning(lcOfflineStore).noquote()
                << QStringLiteral("set-aside item cannot be read: ") + QString::fromUtf8(e.what());
        }
    }
    return items;
}

QCoro::Task<> OfflineSessionStore::setAside(SetAsideItem item) {
    std::optional<QString> text;
    try {
        text = m_storage.getString(QLatin1String(setAsideKey));
    } catch (const std::exception &) {
        // Not text: nothing this build wrote, and nothing that can be kept as text.
    }
    json list = json::array();
    if (text && !text->isEmpty()) {
        json document = json::parse(text->toStdString(), nullptr, false);
        if (document.is_array()) {
            list = std::move(document);
        } else {
            // Never drop what was set aside before, even when it cannot be read.
            json kept = json::object();
            kept["unreadable"] = text->toStdString();
            list.push_back(std::move(kept));
        }
    }
    if (item.screenshot) {
        const std::string path = item.screenshot->filePath.toStdString();
        for (const json &element : list) {
            if (element.is_object() && element.value("filePath", json()) == path)
                co_return;
        }
    }
    item.setAsideAt = m_clock.now().toLocal();
    list.push_back(item.toJson());
    co_await m_storage.setString(QLatin1String(setAsideKey), QString::fromStdString(list.dump()));
}

QSet<QString> OfflineSessionStore::filesInUse() const {
    QSet<QString> files;
    const Loaded loaded = _load();
    for (const OfflineSession &session : loaded.sessions) {
        for (const OfflineScreenshot &shot : session.screenshots) {
            if (!shot.uploaded)
                files.insert(shot.filePath);
        }
    }
    if (loaded.unreadable)
        collectFilePathsInText(QString::fromUtf8(*loaded.unreadable), files);
    try {
        if (const auto setAsideText = m_storage.getString(QLatin1String(setAsideKey)))
            collectFilePathsInText(*setAsideText, files);
    } catch (const std::exception &) {
        // Not text: names no file.
    }
    // The copies of unreadable lists are records too; the sessions in them may come back.
    const QDir dir(m_storage.directory());
    const QStringList kept = dir.entryList({QLatin1String(unreadableFilePrefix) + QStringLiteral("*.json")},
                                           QDir::Files | QDir::Hidden);
    for (const QString &name : kept) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            collectFilePathsInText(QString::fromUtf8(file.readAll()), files);
    }
    files.remove(QString());
    return files;
}

QCoro::Task<bool> OfflineSessionStore::_saveAll(Loaded &next) {
    if (next.unreadable)
        _keepUnreadable(*next.unreadable);
    // The same text as dumping the JSON array of all sessions: the sessions left as they were are
    // copied from the stored text, and of the changed ones only their changed records are encoded.
    // Room for a changed session to grow by a few records without moving the text.
    constexpr qsizetype growth = 4096;
    qsizetype estimate = 2 + next.sessions.size();
    for (qsizetype index = 0; index < next.sessions.size(); ++index) {
        const EncodedPtr &previous = next.encoded[index];
        estimate += (previous ? previous->size : 0) + (!previous || next.changed[index] ? growth : 0);
    }
    const QByteArrayView previousText(next.text);
    // The buffer of the text before the last is written over when nothing holds it any more and
    // it fits: a fresh buffer of megabytes costs its page faults and its return to the system.
    QByteArray bytes = std::exchange(m_spare, QByteArray());
    if (bytes.isDetached() && bytes.capacity() >= estimate && bytes.capacity() <= 2 * estimate)
        bytes.resize(0);
    else
        bytes = QByteArray();
    bytes.reserve(estimate);
    bytes.append('[');
    for (qsizetype index = 0; index < next.sessions.size(); ++index) {
        if (index > 0)
            bytes.append(',');
        const EncodedPtr previous = next.encoded[index];
        if (previous && !next.changed[index]) {
            const qsizetype at = bytes.size();
            bytes.append(previousText.sliced(previous->at, previous->size));
            if (at != previous->at) {
                auto moved = std::make_shared<Encoded>(*previous);
                moved->at = at;
                next.encoded[index] = std::move(moved);
            }
        } else {
            next.encoded[index] = _encode(bytes, next.sessions[index], previous.get(), previousText);
            next.changed[index] = false;
        }
    }
    bytes.append(']');
    next.text = bytes;
    QByteArray replaced = m_snapshot ? std::move(m_snapshot->text) : QByteArray();
    m_snapshot = Snapshot{bytes, next.sessions, next.encoded};
    QCoro::Task<bool> written = m_storage.setUtf8(QLatin1String(storageKey), bytes);
    // A list that shrank (its sessions uploaded) gives its memory back instead.
    if (replaced.capacity() <= 2 * bytes.capacity())
        m_spare = std::move(replaced);
    return written;
}

OfflineSessionStore::EncodedPtr OfflineSessionStore::_encode(QByteArray &out, const OfflineSession &session,
                                                             const Encoded *previous,
                                                             QByteArrayView previousText) {
    auto encoded = std::make_shared<Encoded>();
    encoded->at = out.size();
    encoded->screenshots = session.screenshots;
    encoded->activities = session.activities;

    // The session's own keys with both lists empty, then the record texts put between the brackets.
    // A key in quotes followed by a colon cannot occur inside a text value, whose quotes are
    // escaped, so the first occurrence is the key itself.
    OfflineSession withoutRecords = session;
    // Assigned rather than cleared: clearing a shared list would set aside room for all its items.
    withoutRecords.screenshots = {};
    withoutRecords.activities = {};
    const std::string headText = withoutRecords.toJson().dump();
    const QByteArrayView head(headText.data(), static_cast<qsizetype>(headText.size()));
    static constexpr QByteArrayView shotsKey = "\"screenshots\":[]";
    static constexpr QByteArrayView samplesKey = "\"activities\":[]";
    const qsizetype shotsAt = head.indexOf(shotsKey);
    const qsizetype samplesAt = shotsAt < 0 ? -1 : head.indexOf(samplesKey, shotsAt);
    if (samplesAt < 0) {
        // The records' places stay unknown: the next change encodes them all again.
        const std::string text = session.toJson().dump();
        out.append(text.data(), static_cast<qsizetype>(text.size()));
        encoded->size = out.size() - encoded->at;
        return encoded;
    }
    const QByteArrayView previousSession =
        previous ? previousText.sliced(previous->at, previous->size) : QByteArrayView();
    // Where each list's closing bracket stands in `head`.
    const qsizetype shotsEnd = shotsAt + shotsKey.size() - 1;
    const qsizetype samplesEnd = samplesAt + samplesKey.size() - 1;
    out.append(head.first(shotsEnd));
    encoded->screenshotBounds =
        appendRecords(out, encoded->at, session.screenshots, previous ? &previous->screenshots : nullptr,
                      previous ? &previous->screenshotBounds : nullptr, previousSession);
    out.append(head.sliced(shotsEnd, samplesEnd - shotsEnd));
    encoded->activityBounds =
        appendRecords(out, encoded->at, session.activities, previous ? &previous->activities : nullptr,
                      previous ? &previous->activityBounds : nullptr, previousSession);
    out.append(head.sliced(samplesEnd));
    encoded->size = out.size() - encoded->at;
    return encoded;
}

void OfflineSessionStore::_keepUnreadable(const QByteArray &bytes) const {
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
    QString error;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString suffix = attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt);
        const QString path = dir.filePath(prefix + stamp + suffix + QStringLiteral(".json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnlyFile)) {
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
