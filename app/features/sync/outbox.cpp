#include "features/sync/outbox.h"

#include "services/storage_service.h"
#include "shared/clock.h"
#include "shared/logging.h"

#include <QFile>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <array>

namespace velmora {
namespace {
using json = nlohmann::ordered_json;

constexpr std::array<LifecycleCall, 4> allCalls{LifecycleCall::pause, LifecycleCall::resume,
                                                LifecycleCall::stop, LifecycleCall::submit};

std::optional<QString> textAt(const json &item, const char *key) {
    const auto it = item.find(key);
    if (it == item.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

void removeFiles(const QList<OfflineScreenshot> &screenshots) {
    for (const OfflineScreenshot &shot : screenshots) {
        if (QFile::exists(shot.filePath))
            QFile::remove(shot.filePath);
    }
}
} // namespace

QString OutboxCall::name(LifecycleCall call) {
    switch (call) {
    case LifecycleCall::pause:
        return QStringLiteral("pause");
    case LifecycleCall::resume:
        return QStringLiteral("resume");
    case LifecycleCall::stop:
        return QStringLiteral("stop");
    case LifecycleCall::submit:
        break;
    }
    return QStringLiteral("submit");
}

std::optional<LifecycleCall> OutboxCall::callNamed(const QString &text) {
    for (LifecycleCall call : allCalls) {
        if (name(call) == text)
            return call;
    }
    return std::nullopt;
}

Outbox::Outbox(StorageService &storage, const Clock &clock, QObject *parent)
    : QObject(parent), m_storage(storage), m_clock(clock), m_store(storage, clock) {}

DateTime Outbox::now() const {
    return m_clock.now().toLocal();
}

QList<OutboxCall> Outbox::calls() const {
    QList<OutboxCall> calls;
    const std::optional<QString> text = m_storage.getString(QString::fromLatin1(callsKey));
    if (!text)
        return calls;
    const json list = json::parse(text->toStdString(), nullptr, false);
    if (!list.is_array()) {
        qCWarning(lcTrackerProvider) << "stored tracking calls cannot be read; they are dropped";
        return calls;
    }
    for (const json &item : list) {
        if (!item.is_object())
            continue;
        const std::optional<LifecycleCall> call =
            OutboxCall::callNamed(textAt(item, "call").value_or(QString()));
        if (!call)
            continue; // a call this build does not know
        OutboxCall entry;
        entry.call = *call;
        entry.timeLogId = textAt(item, "timeLogId");
        entry.madeAt = textAt(item, "madeAt").value_or(QString());
        entry.account = textAt(item, "account");
        const auto withTime = item.find("withTime");
        entry.withTime = withTime != item.end() && withTime->is_boolean() && withTime->get<bool>();
        try {
            entry.delivery = DeliveryState::readFrom(item, "delivery");
        } catch (const OfflineRecordError &) {
            // The call itself is readable; only how it went so far is lost.
        }
        calls.append(std::move(entry));
    }
    return calls;
}

QCoro::Task<> Outbox::saveCalls(QList<OutboxCall> calls) {
    const QString key = QString::fromLatin1(callsKey);
    if (calls.isEmpty()) {
        co_await m_storage.remove(key);
        co_return;
    }
    json list = json::array();
    for (const OutboxCall &entry : std::as_const(calls)) {
        json item = json::object();
        item["call"] = OutboxCall::name(entry.call).toStdString();
        item["timeLogId"] = entry.timeLogId ? json(entry.timeLogId->toStdString()) : json(nullptr);
        item["madeAt"] = entry.madeAt.toStdString();
        if (entry.account)
            item["account"] = entry.account->toStdString();
        entry.delivery.writeTo(item, "delivery");
        if (entry.withTime)
            item["withTime"] = true;
        list.push_back(std::move(item));
    }
    co_await m_storage.setString(key, QString::fromStdString(list.dump()));
}

QCoro::Task<> Outbox::noteCallFailure(qsizetype position, OutboxCall call, FailureClass failure) {
    QList<OutboxCall> stored = calls();
    qsizetype at = position < stored.size() && stored.at(position) == call ? position : stored.indexOf(call);
    if (at < 0)
        co_return; // gone meanwhile
    stored[at].delivery.noteFailure(failureClassName(failure), now());
    co_await saveCalls(std::move(stored));
}

QList<OfflineSession> Outbox::sessions() const {
    return m_store.loadAll();
}

QList<OfflineSession> Outbox::pending() const {
    return m_store.pending();
}

bool Outbox::hasOpenTimeLog(const std::optional<QString> &account) const {
    return m_store.hasOpenTimeLog(account);
}

bool Outbox::hasKeptUploads(const QString &timeLogId) const {
    return m_store.hasKeptUploads(timeLogId);
}

QList<SetAsideItem> Outbox::setAsideItems() const {
    return m_store.setAsideItems();
}

QSet<QString> Outbox::filesInUse() const {
    return m_store.filesInUse();
}

QCoro::Task<> Outbox::record(OfflineSession session) {
    // New work: a recording that has just ended, not one written back while it is delivered.
    bool ready = session.status == OfflineSessionStatus::pendingSync && !session.isKeptUploads();
    if (ready) {
        for (const OfflineSession &stored : m_store.loadAll()) {
            if (stored.localId == session.localId && stored.isPending())
                ready = false;
        }
    }
    QPointer<Outbox> self(this);
    co_await m_store.upsert(std::move(session));
    if (self && ready)
        emit added();
}

QCoro::Task<std::optional<OfflineSession>> Outbox::update(QString localId,
                                                          std::function<void(OfflineSession &)> change) {
    return m_store.update(std::move(localId), std::move(change));
}

QCoro::Task<> Outbox::finalizeStaleRecordings() {
    return m_store.finalizeStaleRecordings();
}

QCoro::Task<> Outbox::keepScreenshot(QString timeLogId, QString projectId, OfflineScreenshot screenshot,
                                     std::optional<QString> account, std::optional<FailureClass> failure) {
    if (failure)
        screenshot.delivery.noteFailure(failureClassName(*failure), now());
    return m_store.keepScreenshot(std::move(timeLogId), std::move(projectId), std::move(screenshot),
                                  std::move(account));
}

QCoro::Task<> Outbox::keepActivity(QString timeLogId, QString projectId, ActivitySample sample,
                                   std::optional<QString> account, std::optional<FailureClass> failure,
                                   bool sentAlone) {
    DeliveryState delivery;
    if (failure)
        delivery.noteFailure(failureClassName(*failure), now());
    return m_store.keepActivity(std::move(timeLogId), std::move(projectId), std::move(sample),
                                std::move(account), sentAlone, std::move(delivery));
}

QCoro::Task<> Outbox::setAside(SetAsideItem item) {
    return m_store.setAside(std::move(item));
}

QCoro::Task<bool> Outbox::delivered(QString localId, std::function<bool(const OfflineSession &)> done) {
    const std::optional<OfflineSession> taken = co_await m_store.takeIf(std::move(localId), std::move(done));
    if (!taken)
        co_return false;
    // Set-aside images are no longer in the record: their files stay.
    removeFiles(taken->screenshots);
    co_return true;
}

QCoro::Task<> Outbox::discard(QString localId) {
    QList<OfflineScreenshot> files;
    for (const OfflineSession &session : m_store.loadAll()) {
        if (session.localId == localId)
            files.append(session.screenshots);
    }
    co_await m_store.remove(std::move(localId));
    removeFiles(files);
}

} // namespace velmora
