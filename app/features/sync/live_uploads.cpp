#include "features/sync/live_uploads.h"

#include "core/api/api_utils/app_exception.h"
#include "core/api/tracking_api/tracking_api.h"
#include "features/sync/delivery_rules.h"
#include "features/sync/outbox.h"
#include "features/tracker/tracker_failure.h"
#include "shared/async.h"
#include "shared/logging.h"

#include <QPointer>

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora {

LiveUploads::LiveUploads(TrackingApi &api, Outbox &outbox, QObject *parent)
    : QObject(parent), m_api(api), m_outbox(outbox) {}

void LiveUploads::send(Item item) {
    m_queue.append(std::move(item));
    if (m_leaving) {
        storeUnsent();
        return;
    }
    if (!m_draining)
        spawn(_drain());
}

void LiveUploads::storeUnsent() {
    m_leaving = true;
    const QList<Item> unsent = std::exchange(m_queue, {});
    for (qsizetype i = 0; i < unsent.size(); ++i) {
        const Item &item = unsent.at(i);
        // The store takes the change before the first wait: the flush on the way out writes it.
        if (item.screenshot)
            spawn(m_outbox.keepScreenshot(item.timeLogId, item.projectId, *item.screenshot, item.account,
                                          std::nullopt));
        else // the first is under way while the queue drains: it may reach the server
            spawn(m_outbox.keepActivity(item.timeLogId, item.projectId, item.sample, item.account,
                                        std::nullopt, i == 0 && m_draining));
    }
    if (!unsent.isEmpty())
        qCInfo(lcTrackerProvider).noquote()
            << QStringLiteral("%1 upload(s) under way stored to be sent at the next start")
                   .arg(unsent.size());
}

bool LiveUploads::hasPending(const QString &timeLogId) const {
    return std::any_of(m_queue.cbegin(), m_queue.cend(),
                       [&timeLogId](const Item &item) { return item.timeLogId == timeLogId; });
}

QSet<QString> LiveUploads::filesUnderWay() const {
    QSet<QString> files;
    for (const Item &item : m_queue) {
        if (item.screenshot)
            files.insert(item.screenshot->filePath);
    }
    return files;
}

QCoro::Task<> LiveUploads::_drain() {
    m_draining = true;
    QPointer<LiveUploads> self(this);
    while (!m_queue.isEmpty() && !m_leaving) {
        // Stays queued while under way, so the purge leaves its image alone.
        co_await _deliver(m_queue.first());
        if (!self)
            co_return;
        // Stored already when the process began to leave meanwhile.
        if (!m_queue.isEmpty())
            m_queue.removeFirst();
    }
    m_draining = false;
    emit done();
}

QCoro::Task<> LiveUploads::_deliver(Item item) {
    QPointer<LiveUploads> self(this);
    // Items kept before this one go first: this one waits behind them.
    std::exception_ptr failure;
    // It went out and the server may have stored it, its answer lost or not final.
    bool mayHaveArrived = false;
    std::optional<FailureClass> failureClass;
    if (!m_outbox.hasKeptUploads(item.timeLogId)) {
        try {
            if (item.screenshot) {
                ScreenshotUpload upload;
                upload.activeApp = item.screenshot->activeApp;
                upload.capturedAt = item.screenshot->capturedAt;
                upload.file = item.screenshot->filePath;
                upload.timeLogId = item.timeLogId;
                upload.timezone = item.screenshot->timezone;
                co_await m_api.uploadScreenshot(upload);
            } else {
                const std::vector<ActivitySample> samples{item.sample};
                co_await m_api.submitActivities(samples, item.timeLogId);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || !failure)
            co_return;
        logTrackerFailure(item.screenshot ? "upload screenshot failed: " : "submit activities failed: ",
                          failure);
        // Kept whatever the failure: one refusal counts towards setting the item aside where the
        // user sees it, and the rest (no answer, a busy server, a sign-in that must wait) is
        // tried again as it is.
        failureClass = classifyFailure(failure);
        const delivery::Verdict verdict = delivery::verdictFor(
            item.screenshot ? delivery::Work::screenshot : delivery::Work::activities, *failureClass, 0);
        if (item.screenshot)
            item.screenshot->refusals = verdict.refusals;
        mayHaveArrived = failureClass == FailureClass::NoResponse || failureClass == FailureClass::Retryable;
    }
    if (item.screenshot)
        co_await m_outbox.keepScreenshot(item.timeLogId, item.projectId, *item.screenshot, item.account,
                                         failureClass);
    else
        co_await m_outbox.keepActivity(item.timeLogId, item.projectId, item.sample, item.account,
                                       failureClass, mayHaveArrived);
    if (self)
        emit kept();
}

} // namespace velmora
