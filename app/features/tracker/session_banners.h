#pragma once

#include <QWidget>

#include "velmora_app_export.h"

class QLabel;
class QProgressBar;

namespace velmora {

class CustomButton;
class SyncManager;
class TrackerProvider;
class UserProvider;

// "Syncing offline work": progress of the upload of sessions recorded without a connection.
class VELMORA_APP_EXPORT SyncProgressBanner : public QWidget {
    Q_OBJECT
public:
    explicit SyncProgressBanner(SyncManager &sync, QWidget *parent = nullptr);
    void refresh();
    // "Session 2 of 3 · 4 of 10 screenshots uploaded"
    static QString progressLine(qint64 sessionIndex, qint64 totalSessions, qint64 uploaded, qint64 total);
    // The bar's fraction, or -1 when there is nothing to count yet (the bar then just runs).
    static double progressValue(qint64 uploaded, qint64 total);

private:
    SyncManager &m_sync;
    QLabel *m_line;
    QProgressBar *m_bar;
};

// The running session is recorded on this computer (no connection, or the server does not
// answer) and goes up once the server can be reached.
class VELMORA_APP_EXPORT LocalRecordingBanner : public QWidget {
    Q_OBJECT
public:
    explicit LocalRecordingBanner(QWidget *parent = nullptr);
    static constexpr const char *title =
        QT_TRANSLATE_NOOP("velmora::SessionBanners", "Recording on this computer");
    static constexpr const char *detail = QT_TRANSLATE_NOOP(
        "velmora::SessionBanners",
        "The server cannot be reached. Your time, screenshots and activity are saved here and "
        "will be uploaded when the connection is back.");
};

// The server still runs a timer from an earlier session: resume it, or end it and start anew.
class VELMORA_APP_EXPORT UnendedSessionBanner : public QWidget {
    Q_OBJECT
public:
    explicit UnendedSessionBanner(TrackerProvider &tracker, QWidget *parent = nullptr);
    void refresh();

private:
    TrackerProvider &m_tracker;
    QWidget *m_close;
    CustomButton *m_resume;
    CustomButton *m_endAndStart;
};

// The session was paused on the user's behalf (asleep, locked, away): why, and Resume. Nothing
// resumes by itself; time nobody was there for is the user's to count or not.
class VELMORA_APP_EXPORT AutoPauseBanner : public QWidget {
    Q_OBJECT
public:
    explicit AutoPauseBanner(TrackerProvider &tracker, QWidget *parent = nullptr);
    // Shown while a session paused this way stays paused.
    void refresh();
    QString text() const;

private:
    TrackerProvider &m_tracker;
    QLabel *m_text;
    CustomButton *m_resume;
};

// The server no longer takes the sign-in and it cannot be renewed: the session goes on, its
// work is kept here, and a new sign-in sends it.
class VELMORA_APP_EXPORT SignInNeededBanner : public QWidget {
    Q_OBJECT
public:
    explicit SignInNeededBanner(QWidget *parent = nullptr);
    static constexpr const char *title =
        QT_TRANSLATE_NOOP("velmora::SessionBanners", "Sign in again to upload your work");
    static constexpr const char *detail =
        QT_TRANSLATE_NOOP("velmora::SessionBanners",
                          "The server no longer accepts this sign-in. Tracking goes on, and your time, "
                          "screenshots and activity are kept on this computer until you sign in again.");

signals:
    // "Sign in again" was chosen.
    void signInRequested();
};

// Replaces the timer once a session has ended: its numbers, submit, or continue it.
class VELMORA_APP_EXPORT CompletedView : public QWidget {
    Q_OBJECT
public:
    // `user` may be null: the greeting then says "User".
    CompletedView(TrackerProvider &tracker, UserProvider *user, QWidget *parent = nullptr);
    void refresh();

private:
    TrackerProvider &m_tracker;
    UserProvider *m_user;
    QLabel *m_greeting;
    QLabel *m_total;
    QLabel *m_count;
};

} // namespace velmora
