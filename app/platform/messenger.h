#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <stdexcept>

#include "velmora_app_export.h"

namespace velmora {

// The outcome of one method call. "No handler registered" and "not implemented" are distinct,
// so a caller can tell a missing native side from one that does not know the method.
struct VELMORA_APP_EXPORT ChannelResponse {
    enum class Kind { Success, Error, NotImplemented, NoHandler };
    Kind kind = Kind::NoHandler;
    QVariant value;
    QString errorCode;
    QString errorMessage;
    QVariant errorDetails;

    bool isSuccess() const { return kind == Kind::Success; }
};

struct MethodCall {
    QString method;
    QVariant arguments;
};

// Handed to a method-call handler; answers the call once, now or later, from the main thread.
// Answers after the first are ignored.
class VELMORA_APP_EXPORT MethodResult {
public:
    void success(const QVariant &value = {}) const;
    void error(const QString &code, const QString &message = {}, const QVariant &details = {}) const;
    void notImplemented() const;
    bool isAnswered() const;

private:
    friend class Messenger;
    struct State;
    explicit MethodResult(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void answer(ChannelResponse response) const;
    std::shared_ptr<State> m_state;
};

using MethodCallHandler = std::function<void(const MethodCall &call, const MethodResult &result)>;

// The handler side's end of an event stream. Events sent after the stream was cancelled are dropped.
class VELMORA_APP_EXPORT EventSink {
public:
    EventSink() = default;
    void success(const QVariant &event) const;
    void error(const QString &code, const QString &message = {}, const QVariant &details = {}) const;
    void endOfStream() const;
    bool isActive() const;

private:
    friend class Messenger;
    struct State;
    explicit EventSink(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

class VELMORA_APP_EXPORT StreamHandler {
public:
    virtual ~StreamHandler() = default;
    virtual void onListen(const QVariant &arguments, const EventSink &events) = 0;
    virtual void onCancel(const QVariant &arguments) = 0;
};

class EventSubscription;

// The in-process messenger between the application and the host. Values cross as copies
// (QVariant maps, lists, text, numbers). Answers and events are always delivered from the event
// loop, never from inside the call that caused them, as they would arrive from another process.
class VELMORA_APP_EXPORT Messenger : public QObject {
    Q_OBJECT
public:
    explicit Messenger(QObject *parent = nullptr);
    ~Messenger() override;

    // Handler side. A null handler removes the registration.
    void setMethodCallHandler(const QString &channel, MethodCallHandler handler);
    void setStreamHandler(const QString &channel, std::shared_ptr<StreamHandler> handler);
    bool hasMethodCallHandler(const QString &channel) const;

    // Application side.
    void invokeMethod(const QString &channel, const QString &method, const QVariant &arguments,
                      std::function<void(const ChannelResponse &)> onResponse);
    QCoro::Task<ChannelResponse> call(const QString &channel, const QString &method,
                                      const QVariant &arguments = {});

    // Starts listening on an event channel; one listener per channel, a new one replaces the old.
    // The subscription is owned by the caller; deleting it cancels the stream.
    EventSubscription *listen(const QString &channel, const QVariant &arguments = {});

private:
    friend class EventSubscription;
    struct Stream;
    void cancel(const QString &channel, EventSubscription *subscription);

    QHash<QString, MethodCallHandler> m_methodHandlers;
    QHash<QString, std::shared_ptr<StreamHandler>> m_streamHandlers;
    QHash<QString, std::shared_ptr<Stream>> m_streams;
};

// The application side of one event stream.
class VELMORA_APP_EXPORT EventSubscription : public QObject {
    Q_OBJECT
public:
    ~EventSubscription() override;
    QString channel() const { return m_channel; }
    void cancel();
    bool isActive() const { return m_active; }

signals:
    void event(const QVariant &value);
    void error(const QString &code, const QString &message, const QVariant &details);
    void done();

private:
    friend class Messenger;
    friend class EventSink;
    EventSubscription(Messenger *messenger, QString channel);
    QPointer<Messenger> m_messenger;
    QString m_channel;
    bool m_active = true;
};

// Thrown by MethodChannel::invokeMethod for an error answer.
class VELMORA_APP_EXPORT PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message, QVariant details);
    QString code;
    QString message;
    QVariant details;
};

// Thrown by MethodChannel::invokeMethod when nobody can answer the call.
class VELMORA_APP_EXPORT MissingPluginException : public std::runtime_error {
public:
    enum class Reason { NotImplemented, NoHandler };
    MissingPluginException(QString channel, QString method, Reason reason);
    Reason reason;
};

// A named method channel on a messenger, for the application side.
class VELMORA_APP_EXPORT MethodChannel {
public:
    MethodChannel(QString name, Messenger &messenger) : m_name(std::move(name)), m_messenger(&messenger) {}
    const QString &name() const { return m_name; }
    // The answer's value; throws PlatformException or MissingPluginException otherwise.
    QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &arguments = {}) const;

private:
    QString m_name;
    QPointer<Messenger> m_messenger;
};

} // namespace velmora
