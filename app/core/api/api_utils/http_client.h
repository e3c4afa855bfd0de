#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include "core/api/api_utils/app_exception.h"
#include "velmora_app_export.h"

class QHttpMultiPart;

namespace velmora {

// Header names compare without regard to case; the first spelling given is kept.
class VELMORA_APP_EXPORT HttpHeaders {
public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<QPair<QString, QString>> entries);

    void set(const QString &name, const QString &value);
    std::optional<QString> value(const QString &name) const;
    std::optional<QString> take(const QString &name);
    bool contains(const QString &name) const { return value(name).has_value(); }
    const QList<QPair<QString, QString>> &entries() const { return m_entries; }

private:
    QList<QPair<QString, QString>> m_entries;
};

// The header map every endpoint sends: JSON both ways. Made fresh for each call.
VELMORA_APP_EXPORT HttpHeaders jsonHeaders();

// A multipart form, its parts kept in the order they were added. Files are streamed from disk
// when the form is sent, so a large image is never held in memory.
class VELMORA_APP_EXPORT FormData {
public:
    struct Part {
        QString name;
        QString value;    // a field's text
        QString filePath; // a file part's source; empty for a field
        QString fileName;
        QString contentType;
        bool isFile() const { return !filePath.isEmpty(); }
    };

    void addField(const QString &name, const QString &value);
    void addFile(const QString &name, const QString &filePath, const QString &fileName,
                 const QString &contentType);
    const QList<Part> &parts() const { return m_parts; }

    // A new multipart body; throws when a file cannot be opened.
    QHttpMultiPart *build() const;
    // For the log: fields with their values, files by name.
    QString describe() const;

private:
    QList<Part> m_parts;
};

// A request as prepared, which can be sent again as it is.
struct VELMORA_APP_EXPORT ApiRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    std::variant<std::monostate, nlohmann::ordered_json, FormData> body;
    std::chrono::milliseconds sendTimeout{0};    // 0: none
    std::chrono::milliseconds receiveTimeout{0}; // 0: none
    // The whole exchange, from sending to the answer's last byte; 0: none. The two limits above
    // start again with every bit of progress, so a server that trickles bytes would hold the
    // request open for ever without this one. Every byte sent or received adds time at the
    // slowest rate taken for a working link (8 KiB/s): a large upload over a slow link finishes.
    std::chrono::milliseconds deadline{std::chrono::minutes(2)};
    // Answers longer than this are aborted before they are read whole; 0: no limit. Most API
    // answers are small JSON documents; an endpoint whose answer grows with the organisation
    // sets its own.
    static constexpr qint64 defaultMaxResponseBytes = 1024 * 1024;
    qint64 maxResponseBytes = defaultMaxResponseBytes;
    // Values that travel with the request but are not sent ("retryCount", "replay").
    QVariantMap extras;
};

struct VELMORA_APP_EXPORT HttpResponse {
    int status = 0;
    QString statusMessage;
    QByteArray body;
    QUrl url;
};

// A request that did not end with a 2xx answer.
class VELMORA_APP_EXPORT HttpFailure : public std::runtime_error {
public:
    enum class Kind { ConnectionTimeout, SendTimeout, ReceiveTimeout, BadResponse, ConnectionError, Unknown };

    HttpFailure(Kind kind, QString message, ApiRequest request,
                std::optional<HttpResponse> response = std::nullopt);

    Kind kind;
    QString message;
    ApiRequest request;
    std::optional<HttpResponse> response;
    // Set on the failure that a failed token refresh hands to the requests waiting for it.
    bool authenticationFailed = false;

    bool isTimeout() const;
    // By the answer's status when there is one; without one, a time-out or socket error is
    // NoResponse, a failed refresh Unauthorised, and anything else happened before sending.
    FailureClass failureClass() const;
    static QString kindName(Kind kind);
};

// What a client runs around each request: before it goes out, on a 2xx answer, and on a failure.
// Each step passes on, answers with a response, or fails by throwing.
class VELMORA_APP_EXPORT Interceptor {
public:
    virtual ~Interceptor() = default;
    virtual QCoro::Task<> onRequest(ApiRequest &request) = 0;
    virtual QCoro::Task<HttpResponse> onResponse(HttpResponse response) = 0;
    virtual QCoro::Task<HttpResponse> onError(HttpFailure failure) = 0;
};

// An HTTP client over QNetworkAccessManager with at most one interceptor. Time-outs: the send
// time-out runs until the request is sent (connecting included), the receive time-out between
// any two pieces of the answer.
class VELMORA_APP_EXPORT HttpClient {
public:
    explicit HttpClient(Interceptor *interceptor = nullptr);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Sends through the interceptor when there is one; throws HttpFailure.
    QCoro::Task<HttpResponse> fetch(ApiRequest request);

private:
    QCoro::Task<HttpResponse> send(ApiRequest request);

    Interceptor *m_interceptor;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace velmora
