#include "platform/messenger.h"

#include "shared/logging.h"

#include <QCoro/QCoroFuture>

#include <QFuture>
#include <QPromise>

namespace velmora {

struct MethodResult::State {
    std::function<void(const ChannelResponse &)> deliver;
    bool answered = false;
};

void MethodResult::answer(ChannelResponse response) const {
    if (!m_state || m_state->answered)
        return;
    m_state->answered = true;
    auto deliver = std::move(m_state->deliver);
    deliver(response);
}

void MethodResult::success(const QVariant &value) const {
    answer({ChannelResponse::Kind::Success, value, {}, {}, {}});
}

void MethodResult::error(const QString &code, const QString &message, const QVariant &details) const {
    answer({ChannelResponse::Kind::Error, {}, code, message, details});
}

void MethodResult::notImplemented() const {
    answer({ChannelResponse::Kind::NotImplemented, {}, {}, {}, {}});
}

bool MethodResult::isAnswered() const {
    return m_state && m_state->answered;
}

struct EventSink::State {
    QPointer<EventSubscription> subscription;
    bool active = true;
};

bool EventSink::isActive() const {
    return m_state && m_state->active && m_state->subscription;
}

void EventSink::success(const QVariant &value) const {
    if (!isActive())
        return;
    auto state = m_state;
    QMetaObject::invokeMethod(
        state->subscription,
        [state, value] {
            if (state->active && state->subscription)
                emit state->subscription->event(value);
        },
        Qt::QueuedConnection);
}

void EventSink::error(const QString &code, const QString &message, const QVariant &details) const {
    if (!isActive())
        return;
    auto state = m_state;
    QMetaObject::invokeMethod(
        state->subscription,
        [state, code, message, details] {
            if (state->active && state->subscription)
                emit state->subscription->error(code, message, details);
        },
        Qt::QueuedConnection);
}

void EventSink::endOfStream() const {
    if (!isActive())
        return;
    auto state = m_state;
    state->active = false;
    QMetaObject::invokeMethod(
        state->subscription,
        [state] {
            if (state->subscription) {
                state->subscription->m_active = false;
                emit state->subscription->done();
            }
        },
        Qt::QueuedConnection);
}

struct Messenger::Stream {
    QPointer<EventSubscription> subscription;
    std::shared_ptr<EventSink::State> sink;
    std::shared_ptr<StreamHandler> handler;
    QVariant arguments;
};

Messenger::Messenger(QObject *parent) : QObject(parent) {}

Messenger::~Messenger() {
    for (const auto &stream : std::as_const(m_streams)) {
        stream->sink->active = false;
        if (stream->handler)
            stream->handler->onCancel(stream->arguments);
    }
}

void Messenger::setMethodCallHandler(const QString &channel, MethodCallHandler handler) {
    if (handler)
        m_methodHandlers.insert(channel, std::move(handler));
    else
        m_methodHandlers.remove(channel);
}

bool Messenger::hasMethodCallHandler(const QString &channel) const {
    return m_methodHandlers.contains(channel);
}

void Messenger::setStreamHandler(const QString &channel, std::shared_ptr<StreamHandler> handler) {
    if (handler)
        m_streamHandlers.insert(channel, std::move(handler));
    else
        m_streamHandlers.remove(channel);
}

void Messenger::invokeMethod(const QString &channel, const QString &method, const QVariant &arguments,
                             std::function<void(const ChannelResponse &)> onResponse) {
    QPointer<Messenger> self(this);
    auto deliver = [self, onResponse = std::move(onResponse)](const ChannelResponse &response) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self, [onResponse, response] { onResponse(response); }, Qt::QueuedConnection);
    };
    const auto it = m_methodHandlers.constFind(channel);
    if (it == m_methodHandlers.constEnd()) {
        deliver(ChannelResponse{});
        return;
    }
    auto state = std::make_shared<MethodResult::State>();
    state->deliver = std::move(deliver);
    MethodResult result(state);
    // A copy of the handler: it may replace its own registration while it runs.
    const MethodCallHandler handler = it.value();
    handler(MethodCall{method, arguments}, result);
}

QCoro::Task<ChannelResponse> Messenger::call(const QString &channel, const QString &method,
                                             const QVariant &arguments) {
    auto promise = std::make_shared<QPromise<ChannelResponse>>();
    QFuture<ChannelResponse> future = promise->future();
    promise->start();
    invokeMethod(channel, method, arguments, [promise](const ChannelResponse &response) {
        promise->addResult(response);
        promise->finish();
    });
    co_return co_await future;
}

EventSubscription *Messenger::listen(const QString &channel, const QVariant &arguments) {
    auto *subscription = new EventSubscription(this, channel);
    if (auto previous = m_streams.take(channel)) {
        previous->sink->active = false;
        if (previous->subscription)
            previous->subscription->m_active = false;
        if (previous->handler)
            previous->handler->onCancel(previous->arguments);
    }
    const auto handler = m_streamHandlers.value(channel);
    if (!handler) {
        QPointer<EventSubscription> target(subscription);
        QMetaObject::invokeMethod(
            subscription,
            [target, channel] {
                if (!target)
                    return;
                target->m_active = false;
                emit target->error(QStringLiteral("no_handler"),
                                   QStringLiteral("No handler registered on ") + channel, {});
                emit target->done();
            },
            Qt::QueuedConnection);
        return subscription;
    }
    auto stream = std::make_shared<Stream>();
    stream->subscription = subscription;
    stream->sink = std::make_shared<EventSink::State>();
    stream->sink->subscription = subscription;
    stream->handler = handler;
    stream->arguments = arguments;
    m_streams.insert(channel, stream);
    handler->onListen(arguments, EventSink(stream->sink));
    return subscription;
}

void Messenger::cancel(const QString &channel, EventSubscription *subscription) {
    const auto it = m_streams.find(channel);
    if (it == m_streams.end() || it.value()->subscription != subscription)
        return;
    auto stream = it.value();
    m_streams.erase(it);
    stream->sink->active = false;
    if (stream->handler)
        stream->handler->onCancel(stream->arguments);
}

EventSubscription::EventSubscription(Messenger *messenger, QString channel)
    : m_messenger(messenger), m_channel(std::move(channel)) {}

EventSubscription::~EventSubscription() {
    cancel();
}

void EventSubscription::cancel() {
    if (!m_active)
        return;
    m_active = false;
    if (m_messenger)
        m_messenger->cancel(m_channel, this);
}

PlatformException::PlatformException(QString code_, QString message_, QVariant details_)
    : std::runtime_error(QStringLiteral("PlatformException(%1, %2)").arg(code_, message_).toStdString()),
      code(std::move(code_)), message(std::move(message_)), details(std::move(details_)) {}

MissingPluginException::MissingPluginException(QString channel, QString method, Reason reason_)
    : std::runtime_error((reason_ == Reason::NoHandler
                              ? QStringLiteral("No handler registered for method %1 on channel %2")
                              : QStringLiteral("No implementation found for method %1 on channel %2"))
                             .arg(method, channel)
                             .toStdString()),
      reason(reason_) {}

QCoro::Task<QVariant> MethodChannel::invokeMethod(const QString &method, const QVariant &arguments) const {
    if (!m_messenger)
        throw MissingPluginException(m_name, method, MissingPluginException::Reason::NoHandler);
    const ChannelResponse response = co_await m_messenger->call(m_name, method, arguments);
    switch (response.kind) {
    case ChannelResponse::Kind::Success:
        co_return response.value;
    case ChannelResponse::Kind::Error:
        throw PlatformException(response.errorCode, response.errorMessage, response.errorDetails);
    case ChannelResponse::Kind::NotImplemented:
        throw MissingPluginException(m_name, method, MissingPluginException::Reason::NotImplemented);
    case ChannelResponse::Kind::NoHandler:
        break;
    }
    throw MissingPluginException(m_name, method, MissingPluginException::Reason::NoHandler);
}

} // namespace velmora
