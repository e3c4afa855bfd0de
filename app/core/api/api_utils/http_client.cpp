#include "core/api/api_utils/http_client.h"

#include "shared/json_depth.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace velmora {

HttpHeaders::HttpHeaders(std::initializer_list<QPair<QString, QString>> entries) {
    for (const auto &[name, value] : entries)
        set(name, value);
}

void HttpHeaders::set(const QString &name, const QString &value) {
    for (auto &entry : m_entries) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return;
        }
    }
    m_entries.append({name, value});
}

std::optional<QString> HttpHeaders::value(const QString &name) const {
    for (const auto &entry : m_entries)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    return std::nullopt;
}

std::optional<QString> HttpHeaders::take(const QString &name) {
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first.compare(name, Qt::CaseInsensitive) == 0)
            return m_entries.takeAt(i).second;
    }
    return std::nullopt;
}

HttpHeaders jsonHeaders() {
    return {{QStringLiteral("Accept"), QStringLiteral("application/json")},
            {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

void FormData::addField(const QString &name, const QString &value) {
    m_parts.append({name, value, {}, {}, {}});
}

void FormData::addFile(const QString &name, const QString &filePath, const QString &fileName,
                       const QString &contentType) {
    m_parts.append({name, {}, filePath, fileName, contentType});
}

QHttpMultiPart *FormData::build() const {
    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    for (const Part &part : m_parts) {
        QHttpPart http;
        QString disposition = QStringLiteral("form-data; name=\"%1\"").arg(part.name);
        if (part.isFile()) {
            disposition += QStringLiteral("; filename=\"%1\"").arg(part.fileName);
            http.setHeader(QNetworkRequest::ContentTypeHeader, part.contentType);
            auto *file = new QFile(part.filePath, multipart.get());
            if (!file->open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot open " + part.filePath.toStdString() + ": " +
                                         file->errorString().toStdString());
            http.setBodyDevice(file);
        } else {
            http.setBody(part.value.toUtf8());
        }
        http.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
        multipart->append(http);
    }
    return multipart.release();
}

QString FormData::describe() const {
    QStringList out;
    for (const Part &part : m_parts) {
        if (part.isFile())
            out << QStringLiteral("%1: file %2 (%3)").arg(part.name, part.fileName, part.contentType);
        else
            out << QStringLiteral("%1: %2").arg(part.name, part.value);
    }
    return QStringLiteral("FormData{") + out.join(QStringLiteral(", ")) + QLatin1Char('}');
}

HttpFailure::HttpFailure(Kind kind_, QString message_, ApiRequest request_,
                         std::optional<HttpResponse> response_)
    : std::runtime_error((kindName(kind_) + QStringLiteral(": ") + message_).toStdString()), kind(kind_),
      message(std::move(message_)), request(std::move(request_)), response(std::move(response_)) {}

bool HttpFailure::isTimeout() const {
    return kind == Kind::ConnectionTimeout || kind == Kind::SendTimeout || kind == Kind::ReceiveTimeout;
}

FailureClass HttpFailure::failureClass() const {
    if (response)
        return failureClassForStatus(response->status);
    if (authenticationFailed)
        return FailureClass::Unauthorised;
    if (isTimeout() || kind == Kind::ConnectionError)
        return FailureClass::NoResponse;
    // An answer that cannot be used (too long, too deeply nested) may be a passing fault.
    if (kind == Kind::BadResponse)
        return FailureClass::Retryable;
    return FailureClass::NotSent;
}

QString HttpFailure::kindName(Kind kind) {
    switch (kind) {
    case Kind::ConnectionTimeout:
        return QStringLiteral("connection timeout");
    case Kind::SendTimeout:
        return QStringLiteral("send timeout");
    case Kind::ReceiveTimeout:
        return QStringLiteral("receive timeout");
    case Kind::BadResponse:
        return QStringLiteral("bad response");
    case Kind::ConnectionError:
        return QStringLiteral("connection error");
    case Kind::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

HttpClient::HttpClient(Interceptor *interceptor)
    : m_interceptor(interceptor), m_network(std::make_unique<QNetworkAccessManager>()) {}

HttpClient::~HttpClient() = default;

QCoro::Task<HttpResponse> HttpClient::fetch(ApiRequest request) {
    if (!m_interceptor)
        co_return co_await send(std::move(request));
    co_await m_interceptor->onRequest(request);
    std::optional<HttpFailure> failure;
    try {
        HttpResponse response = co_await send(request);
        co_return co_await m_interceptor->onResponse(std::move(response));
    } catch (const HttpFailure &f) {
        failure = f;
    }
    co_return co_await m_interceptor->onError(std::move(*failure));
}

namespace {
// Where one reply stands against its time-outs.
struct TimeoutWatch {
    bool sent = false;
    std::optional<HttpFailure::Kind> fired;
    bool overDeadline = false;
    bool tooLarge = false;
    qint64 bytesSent = 0;
    qint64 bytesReceived = 0;
};

// The slowest link still taken for a working one. Every byte that moves earns the exchange this
// much more time beyond its deadline: a large screenshot over a slow link finishes, while a peer
// that trickles bytes is still cut off near the deadline.
constexpr qint64 slowestBytesPerSecond = 8 * 1024;
} // namespace

QCoro::Task<HttpResponse> HttpClient::send(ApiRequest request) {
    QNetworkRequest qrequest(request.url);
    // A redirect is never followed: the request carries credentials, and another host (or the
    // same one over plain http) must not receive them. The 3xx is the answer, and a failure.
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : request.headers.entries())
        qrequest.setRawHeader(name.toUtf8(), value.toUtf8());

    QNetworkReply *reply = nullptr;
    bool hasBody = false;
    if (const auto *form = std::get_if<FormData>(&request.body)) {
        QHttpMultiPart *multipart = nullptr;
        try {
            multipart = form->build();
        } catch (const std::exception &e) {
            throw HttpFailure(HttpFailure::Kind::Unknown, QString::fromUtf8(e.what()), request);
        }
        // The multipart body sets its own content type with the boundary.
        qrequest.setHeader(QNetworkRequest::ContentTypeHeader,
                           QByteArray("multipart/form-data; boundary=") + multipart->boundary());
        reply = m_network->sendCustomRequest(qrequest, request.method, multipart);
        multipart->setParent(reply);
        hasBody = true;
    } else if (const auto *json = std::get_if<nlohmann::ordered_json>(&request.body)) {
        if (!request.headers.contains(QStringLiteral("Content-Type")))
            qrequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply =
            m_network->sendCustomRequest(qrequest, request.method, QByteArray::fromStdString(json->dump()));
        hasBody = true;
    } else {
        reply = m_network->sendCustomRequest(qrequest, request.method);
    }
    // Deleted later: the coroutine may end inside one of the reply's own signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(
        reply, [](QNetworkReply *r) { r->deleteLater(); });

    // The watch lives with the reply; its timer is the reply's child, so neither outlives the other.
    auto watch = std::make_shared<TimeoutWatch>();
    // Without a body there is nothing to send: the whole wait is for the answer.
    watch->sent = !hasBody;
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    const auto sendLimit = request.sendTimeout;
    const auto receiveLimit = request.receiveTimeout;
    const auto arm = [watch, timer, sendLimit, receiveLimit] {
        const auto limit = watch->sent ? receiveLimit : sendLimit;
        if (limit.count() > 0)
            timer->start(limit);
        else
            timer->stop();
    };
    QObject::connect(timer, &QTimer::timeout, reply, [watch, reply] {
        watch->fired = watch->sent ? HttpFailure::Kind::ReceiveTimeout : HttpFailure::Kind::SendTimeout;
        reply->abort();
    });
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QElapsedTimer started;
    started.start();
    const auto baseDeadline = request.deadline;
    const auto earnTime = [watch, deadline, started, baseDeadline] {
        if (baseDeadline.count() <= 0 || !deadline->isActive())
            return;
        const qint64 moved = watch->bytesSent + watch->bytesReceived;
        const qint64 earnedMs = qint64(baseDeadline.count()) + moved * 1000 / slowestBytesPerSecond;
        const qint64 leftMs = earnedMs - started.elapsed();
        if (leftMs > deadline->remainingTime())
            deadline->start(int(std::min<qint64>(leftMs, std::numeric_limits<int>::max())));
    };
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [watch, arm, earnTime](qint64 done, qint64 total) {
                         if (total >= 0 && done >= total)
                             watch->sent = true;
                         watch->bytesSent = std::max(watch->bytesSent, done);
                         arm();
                         earnTime();
                     });
    const qint64 maxBytes = request.maxResponseBytes;
    const auto refuseIfTooLarge = [watch, reply, maxBytes](qint64 bytes) {
        if (maxBytes <= 0 || bytes <= maxBytes || watch->tooLarge)
            return;
        watch->tooLarge = true;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [watch, arm, reply, refuseIfTooLarge] {
        watch->sent = true;
        arm();
        // A length announced beyond the limit is refused before a byte of the body is taken.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            refuseIfTooLarge(length.toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [watch, arm, refuseIfTooLarge, earnTime](qint64 received, qint64) {
                         watch->sent = true;
                         watch->bytesReceived = std::max(watch->bytesReceived, received);
                         arm();
                         refuseIfTooLarge(received);
                         earnTime();
                     });
    arm();
    QObject::connect(deadline, &QTimer::timeout, reply, [watch, reply] {
        watch->overDeadline = true;
        reply->abort();
    });
    if (request.deadline.count() > 0)
        deadline->start(request.deadline);

    co_await qCoro(reply).waitForFinished();
    timer->stop();
    deadline->stop();

    if (watch->tooLarge)
        throw HttpFailure(HttpFailure::Kind::BadResponse,
                          QStringLiteral("the answer is longer than %1 bytes").arg(maxBytes),
                          std::move(request));
    if (watch->overDeadline)
        throw HttpFailure(HttpFailure::Kind::ReceiveTimeout,
                          QStringLiteral("not finished within %1 ms").arg(request.deadline.count()),
                          std::move(request));

    if (watch->fired) {
        const auto limit = *watch->fired == HttpFailure::Kind::SendTimeout ? sendLimit : receiveLimit;
        throw HttpFailure(*watch->fired, QStringLiteral("no progress within %1 ms").arg(limit.count()),
                          std::move(request));
    }

    HttpResponse response;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.statusMessage = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    response.body = reply->readAll();
    response.url = reply->url();

    const QNetworkReply::NetworkError error = reply->error();
    // Errors below 100 are about the connection itself (refused, reset, closed mid-answer): the
    // answer, if any arrived, is not complete enough to stand for the server's reply.
    if (error != QNetworkReply::NoError && (error < 100 || response.status == 0)) {
        const auto kind = error == QNetworkReply::TimeoutError ? HttpFailure::Kind::ConnectionTimeout
                                                               : HttpFailure::Kind::ConnectionError;
        throw HttpFailure(kind, reply->errorString(), std::move(request));
    }
    // Refused before anything masks, logs or decodes it: all of them recurse once per level.
    if (jsonNestingExceeds(response.body))
        throw HttpFailure(HttpFailure::Kind::BadResponse,
                          QStringLiteral("the answer nests deeper than %1 levels").arg(maxJsonDepth),
                          std::move(request));
    if (response.status < 200 || response.status >= 300) {
        throw HttpFailure(HttpFailure::Kind::BadResponse,
                          QStringLiteral("the server answered with status %1").arg(response.status),
                          std::move(request), std::move(response));
    }
    co_return response;
}

} // namespace velmora
