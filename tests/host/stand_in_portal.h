#pragma once

#include "pipewire_test_source.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QImage>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QVariantMap>

// xdg-desktop-portal as the host sees it on D-Bus, served by the test on a connection of its own
// under a name of its own: ScreenCast (CreateSession, SelectSources, Start, OpenPipeWireRemote,
// with Request objects answering through Response signals, persist_mode and single-use restore
// tokens) and Screenshot. Its casts are real PipeWire streams of known pictures.
class StandInPortal : public QDBusVirtualObject {
public:
    struct Config {
        bool screenCast = true;
        uint sourceTypes = 1 | 2;
        uint cursorModes = 1 | 2;
        uint version = 4;
        bool screenshot = true;
        // One cast stream per picture, at the picture's size.
        QList<QImage> monitors;
        // All-black frames each stream sends before its picture (-1: black until told).
        int blankFrames = 0;
        // A screen that does not change: each stream sends a frame only as a reader is linked to
        // it, and none for the first `lostFrames` links (PipeWireTestSource::makeStatic); -1: the
        // screen changes all the time.
        int lostFrames = -1;
        // The Screenshot interface's picture of the whole desktop.
        QImage desktop;
    };

    StandInPortal(PipeWireDaemon *daemon, PipeWireTestSource *source, Config config);
    ~StandInPortal() override;

    bool isRegistered() const { return m_registered; }
    QString service() const { return m_service; }
    Config &config() { return m_config; }

    // The code a method's Response carries (0 success, 1 the user refused, 2 other); 0 unless set.
    void answerWith(const QString &method, uint code) { m_codes[method] = code; }
    // Methods whose Response never comes (the dialog left open).
    void holdAnswers(const QString &method) { m_held.insert(method); }
    void releaseAnswers(const QString &method) { m_held.remove(method); }
    // The desktop ends the casts (the user stopped sharing): Session.Closed, the streams go.
    void closeSessions();
    // A restore token it gave out stops working (the user revoked it, the portal forgot it).
    void forgetRestoreTokens() { m_validTokens.clear(); }

    // What the host asked.
    int dialogs() const { return m_dialogs; }
    int sessionsStarted() const { return m_started; }
    int sessionsClosed() const { return m_closed; }
    int requestsClosed() const { return m_requestsClosed; }
    const QList<QVariantMap> &selectOptions() const { return m_selectOptions; }
    QStringList methodsCalled() const { return m_calls; }
    // The node ids of the newest session's streams.
    QList<quint32> nodes() const { return m_nodes; }
    QString lastScreenshotFile() const { return m_lastScreenshot; }

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    void respond(const QString &method, const QString &requestPath, const QVariantMap &results);
    void endSession(const QString &handle);

    PipeWireDaemon *m_daemon;
    PipeWireTestSource *m_source;
    Config m_config;
    QDBusConnection m_bus;
    QString m_service;
    bool m_registered = false;
    QMap<QString, uint> m_codes;
    QSet<QString> m_held;
    QSet<QString> m_validTokens;
    QMap<QString, QList<quint32>> m_sessionNodes;
    QMap<QString, bool> m_sessionRestored;
    QList<quint32> m_nodes;
    int m_dialogs = 0;
    int m_started = 0;
    int m_closed = 0;
    int m_requestsClosed = 0;
    int m_tokenCounter = 0;
    QList<QVariantMap> m_selectOptions;
    QStringList m_calls;
    QString m_lastScreenshot;
};
