#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <memory>
#include <optional>

#include "core/api/api_utils/http_client.h"
#include "velmora_app_export.h"

namespace velmora {

// A one-shot result: completed exactly once, with a response or a failure.
class VELMORA_APP_EXPORT ResultSlot : public QObject {
    Q_OBJECT
public:
    void complete(HttpResponse response);
    void fail(std::exception_ptr failure);
    bool isCompleted() const { return m_completed; }
    // The response, or the failure thrown.
    QCoro::Task<HttpResponse> result();

signals:
    void completed();

private:
    bool m_completed = false;
    std::optional<HttpResponse> m_response;
    std::exception_ptr m_failure;
};

struct QueuedRequest {
    ApiRequest request;
    std::shared_ptr<ResultSlot> slot;
};

// Requests that got a 401 while a token refresh was running, waiting to be sent again.
class VELMORA_APP_EXPORT RequestQueue {
public:
    QCoro::Task<HttpResponse> enqueue(ApiRequest request);
    bool isEmpty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    // Sends every waiting request again with the token, one at a time in arrival order.
    QCoro::Task<> processQueue(QString token, HttpClient &client);
    void failAllRequests(const HttpFailure &failure);

private:
    std::deque<QueuedRequest> m_entries;
};

} // namespace velmora
