#include "core/api/api_utils/request_queue.h"

#include "platform/error_reporter.h"
#include "shared/logging.h"
#include "shared/stack_trace.h"

#include <QCoro/QCoroSignal>

namespace velmora {

void ResultSlot::complete(HttpResponse response) {
    if (m_completed)
        return;
    m_completed = true;
    m_response = std::move(response);
    emit completed();
}

void ResultSlot::fail(std::exception_ptr failure) {
    if (m_completed)
        return;
    m_completed = true;
    m_failure = std::move(failure);
    emit completed();
}

QCoro::Task<HttpResponse> ResultSlot::result() {
    if (!m_completed)
        co_await qCoro(this, &ResultSlot::completed);
    if (m_failure)
        std::rethrow_exception(m_failure);
    co_return *m_response;
}

QCoro::Task<HttpResponse> RequestQueue::enqueue(ApiRequest request) {
    qCInfo(lcApi).noquote() << "Queueing request to: " + request.url.toString();
    auto slot = std::make_shared<ResultSlot>();
    m_entries.push_back({std::move(request), slot});
    qCInfo(lcApi).noquote() << QStringLiteral("Queue length: %1").arg(m_entries.size());
    // The slot is kept alive by this coroutine until it is completed.
    co_return co_await slot->result();
}

QCoro::Task<> RequestQueue::processQueue(QString token, HttpClient &client) {
    qCInfo(lcApi).noquote() << QStringLiteral("Processing queue with %1 requests").arg(m_entries.size());
    std::deque<QueuedRequest> entries;
    entries.swap(m_entries);
    for (QueuedRequest &entry : entries) {
        ApiRequest request = entry.request;
        request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
        request.extras.insert(QStringLiteral("replay"), true);
        std::exception_ptr failure;
        try {
            HttpResponse response = co_await client.fetch(request);
            entry.slot->complete(std::move(response));
            qCInfo(lcApi).noquote() << "Successfully processed queued request to: " + request.url.toString();
            continue;
        } catch (const HttpFailure &) {
            failure = std::current_exception();
        } catch (const std::exception &e) {
            failure = std::make_exception_ptr(
                HttpFailure(HttpFailure::Kind::Unknown,
                            QString::fromUtf8(e.what()) + QLatin1Char('\n') + currentStackTrace(), request));
        }
        entry.slot->fail(failure);
        qCWarning(lcApi).noquote() << "Error processing queued request: " +
                                          ErrorReporter::describe(failure).second;
    }
    qCInfo(lcApi) << "Queue processing completed";
}

void RequestQueue::failAllRequests(const HttpFailure &failure) {
    qCInfo(lcApi).noquote() << QStringLiteral("Failing all %1 queued requests").arg(m_entries.size());
    std::deque<QueuedRequest> entries;
    entries.swap(m_entries);
    for (QueuedRequest &entry : entries)
        entry.slot->fail(std::make_exception_ptr(failure));
    qCInfo(lcApi) << "All queued requests failed";
}

} // namespace velmora
