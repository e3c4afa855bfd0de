#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>

#include "velmora_app_export.h"

namespace velmora {

// xdg-desktop-portal on the session bus: what the screen capture and the tray's colour scheme
// ask it, spoken once here.
namespace desktop_portal {
VELMORA_APP_EXPORT QString service();
VELMORA_APP_EXPORT QString path();
// The Request object the portal will answer on for a call made with `token` as its handle_token.
VELMORA_APP_EXPORT QString requestPath(const QDBusConnection &bus, const QString &token);
// A handle_token no earlier call of this process used.
VELMORA_APP_EXPORT QString nextToken();
} // namespace desktop_portal

// One question to the portal: a method call, and where the method answers through a Request
// object, that object's Response signal. Ends once, with the answer, an error, or the abort.
class VELMORA_APP_EXPORT PortalCall : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Pending, Answered, Failed, Aborted };

    PortalCall(QDBusConnection bus, QString service, QObject *parent = nullptr);
    ~PortalCall() override;

    // Sends the call. With a request path, the answer is the Response on that path (subscribed
    // before the call goes out, so a quick answer is not missed); without, it is the reply.
    void send(const QDBusMessage &call, const QString &predictedRequest, std::chrono::milliseconds bound);

    Outcome outcome() const { return m_outcome; }
    const QDBusMessage &reply() const { return m_reply; }
    uint code() const { return m_code; }
    const QVariantMap &results() const { return m_results; }
    const QString &error() const { return m_error; }
    const QString &errorName() const { return m_errorName; }

    // Ends the wait (the attempt's time ran out); an open dialog is closed.
    void abort();

public slots:
    void onResponse(uint code, const QVariantMap &results);

signals:
    void settled();

private:
    void listen(const QString &path);
    void stopListening();
    void onReply(const QDBusMessage &reply);
    void settle(Outcome outcome);

    QDBusConnection m_bus;
    QString m_service;
    QString m_requestPath;
    Outcome m_outcome = Outcome::Pending;
    QDBusMessage m_reply;
    uint m_code = 2;
    QVariantMap m_results;
    QString m_error;
    QString m_errorName;
};

// A portal session (a screen cast, say): tells when the portal closes it, and closes it when
// asked or when it goes.
class VELMORA_APP_EXPORT PortalSession : public QObject {
    Q_OBJECT
public:
    PortalSession(QDBusConnection bus, QString service, QString handle, QObject *parent = nullptr);
    ~PortalSession() override;

    const QString &handle() const { return m_handle; }
    // Ends the session at the portal (once); `closed` is not emitted for it.
    void close();

public slots:
    void onClosed(const QVariantMap &details);

signals:
    // The portal ended the session on its own.
    void closed();

private:
    QDBusConnection m_bus;
    QString m_service;
    QString m_handle;
    bool m_open = true;
};

// A portal's restore token, kept in an owner-only file between runs.
class VELMORA_APP_EXPORT PortalRestoreToken {
public:
    explicit PortalRestoreToken(QString file);

    const QString &value() const { return m_value; }
    const QString &file() const { return m_file; }
    // Keeps `token` (an empty one forgets); false when it could not be written (it is still
    // used for this run).
    bool store(const QString &token);
    // True when there was one.
    bool forget();

private:
    QString m_file;
    QString m_value;
};

} // namespace velmora
