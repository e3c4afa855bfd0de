#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "services/offline_session.h"
#include "velmora_app_export.h"

namespace velmora {

class Outbox;
class TrackingApi;

// Sends what the capture passes of an online session hand over (images and activity samples),
// one after another in capture order, to the session's time log. An item that cannot be
// delivered now is kept in the outbox, with its failed try, for the sync; so is every item of a time log that
// already has items kept, so the server gets them in the order they were captured. Nothing is
// dropped: a refusal counts towards setting the item aside, and the rest is tried again as it is.
class VELMORA_APP_EXPORT LiveUploads : public QObject {
    Q_OBJECT
public:
    struct Item {
        QString timeLogId;
        QString projectId;                           // for the record the item is kept in
        std::optional<OfflineScreenshot> screenshot; // else `sample`
        ActivitySample sample;
        std::optional<QString> account; // the account signed in when it was captured
    };

    LiveUploads(TrackingApi &api, Outbox &outbox, QObject *parent = nullptr);

    void send(Item item);
    // The process is about to end: the items queued or under way are stored for a later delivery
    // (an upload that reached the server all the same goes again with the same key, and the
    // server keeps it once). The store's writes are made before this returns; nothing goes out
    // any more.
    void storeUnsent();

    // Items queued or under way.
    qsizetype pending() const { return m_queue.size(); }
    bool hasPending(const QString &timeLogId) const;
    // The image files of the items queued or under way.
    QSet<QString> filesUnderWay() const;

signals:
    // An item could not be delivered now and waits in the outbox.
    void kept();
    // The queue is empty: every item delivered or kept.
    void done();

private:
    QCoro::Task<> _drain();
    QCoro::Task<> _deliver(Item item);

    TrackingApi &m_api;
    Outbox &m_outbox;
    QList<Item> m_queue;
    bool m_draining = false;
    bool m_leaving = false;
};

} // namespace velmora
