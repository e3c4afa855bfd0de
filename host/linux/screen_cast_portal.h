#pragma once

#include "platform/desktop_portal.h"
#include "shared/timers.h"

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace velmora {

// The displays as the desktop lays them out, the primary one first (empty without a GUI).
QList<QRect> guiScreenGeometries();

// Screen capture on a Wayland desktop, through xdg-desktop-portal on D-Bus.
//
// Where the portal offers ScreenCast with monitors, it holds one cast session over all monitors
// (persist_mode 2: the user consents once, the restore token the portal hands back is kept in an
// owner-only file for the next run) and takes each picture from the session's PipeWire streams.
// The session stays open between pictures, and so does the PipeWire connection the portal gave
// for it (each picture links a stream of its own); a session that breaks (its stream ends, the
// portal closes it, the displays change) is dropped and the next picture opens a new one with the
// restore token. Elsewhere it asks the Screenshot interface for a non-interactive picture and cuts
// it per display.
//
// Every attempt is bounded: a capture ends after `timeout`, or after `consentTimeout` when the
// user may have to answer the portal's dialog (whenever a session is opened: a portal that no
// longer knows the stored consent asks again). A capture that ends without a picture gives an
// empty list; the next one tries again.
class ScreenCastPortal : public QObject {
    Q_OBJECT
public:
    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QString service = desktop_portal::service();
        // The owner-only file with the restore token; empty for the application's data folder.
        QString restoreTokenFile;
        Timers *timers = &Timers::system();
        std::chrono::milliseconds timeout{10000};
        std::chrono::milliseconds consentTimeout{120000};
        // How often a capture looks for cast streams that stream but bring no picture; one found
        // so at two looks in a row is linked anew (PipeWireFrameReader::relink): on a screen that
        // does not change, the compositor sends one frame as the stream is linked and no other.
        std::chrono::milliseconds relinkAfter{2500};
        // Where the Screenshot interface's single picture is cut into displays.
        std::function<QList<QRect>()> monitors = guiScreenGeometries;
    };

    ScreenCastPortal();
    explicit ScreenCastPortal(Options options, QObject *parent = nullptr);
    ~ScreenCastPortal() override;

    // One picture per display, in the portal's order of the streams; empty when none came.
    QCoro::Task<QList<QImage>> capture();

    // Shows the portal's consent dialog where consent is not stored (opening a cast session
    // without taking a picture) and answers the state after it.
    QCoro::Task<QString> requestConsent();

    // "granted" when consent is stored (a restore token or an open session, or a picture the
    // Screenshot interface gave), "denied" when the user refused the last dialog, else
    // "notDetermined".
    QString consentState() const;

    bool hasSession() const;
    // Ends the cast session, if one is open; the restore token stays.
    void closeSession();
    // Nothing will be captured for a while (the tracked session is paused or over): the cast
    // session ends, once the attempt under way is over, so the desktop no longer shows the screen
    // as shared. The next picture opens it again from the restore token, without a dialog.
    void release();

    static QString defaultRestoreTokenFile();

signals:
    // Every pending wait ends at once (the attempt ran out of time, or the object goes).
    void aborted();
    void consentStateChanged();
    // One attempt (a capture or a consent request) ended; the next one waiting may go.
    void attemptEnded();

private:
    struct Session;
    struct Probe;
    QCoro::Task<QList<QImage>> attempt(bool takePicture);
    QCoro::Task<bool> probe();
    QCoro::Task<bool> openSession();
    QCoro::Task<QList<QImage>> castPicture();
    QCoro::Task<QList<QImage>> screenshotPicture();
    void noteRefusal(uint code, const QString &step);
    void setDenied(bool denied);
    void storeRestoreToken(const QString &token);
    void forgetRestoreToken();
    QString requestPath(const QString &token) const;

    Options m_options;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Probe> m_probe;
    PortalRestoreToken m_restoreToken;
    bool m_denied = false;
    bool m_screenshotGranted = false;
    bool m_busy = false;
    // A release came while an attempt was under way: the session ends with the attempt.
    bool m_releaseWhenDone = false;
};

} // namespace velmora
