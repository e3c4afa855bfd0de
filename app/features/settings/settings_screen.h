#pragma once

#include <QPixmap>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/api/models/user_profile_model.h"
#include "velmora_app_export.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace velmora {

class AuthenticationProvider;
class PauseSettings;
class AutostartService;
class ProviderList;
class TrackerProvider;
class UserProvider;

// An icon and a text on one line.
class VELMORA_APP_EXPORT InfoRow : public QWidget {
    Q_OBJECT
public:
    InfoRow(const QPixmap &icon, const QString &text, QWidget *parent = nullptr);
    QString text() const;
    void setText(const QString &text);

private:
    QLabel *m_text;
};

// The signed-in user's card: initials in a circle, full name, subtitle and email.
class VELMORA_APP_EXPORT ProfileCard : public QWidget {
    Q_OBJECT
public:
    using Profile = std::optional<UserProfileModel::Data>;

    explicit ProfileCard(const Profile &profile, QWidget *parent = nullptr);
    void setProfile(const Profile &profile);

    // First and last name, else a display name that is not blank, else "Your account".
    static QString _fullName(const Profile &profile);
    // The first letters of the trimmed first and last name in upper case, or "?".
    static QString _initials(const Profile &profile);
    // The job title when it is text (none when that text is empty), else the role, else none.
    static QString _subtitle(const Profile &profile);

private:
    static QString _email(const Profile &profile);

    QLabel *m_initials;
    QLabel *m_name;
    QLabel *m_subtitle;
    InfoRow *m_email;
};

// When a running session is paused on the user's behalf: on screen lock, and after a while
// without keyboard or mouse input.
class VELMORA_APP_EXPORT PauseChoices : public QWidget {
    Q_OBJECT
public:
    explicit PauseChoices(PauseSettings &settings, QWidget *parent = nullptr);
    void refresh();

private:
    PauseSettings &m_settings;
    QCheckBox *m_whenLocked;
    QComboBox *m_idleLimit;
};

// Work recorded here by another account waits for that account's sign-in; shown with its count,
// and removable for good (after a second, confirming step) for an account that will not return.
class VELMORA_APP_EXPORT OtherAccountsWork : public QWidget {
    Q_OBJECT
public:
    explicit OtherAccountsWork(TrackerProvider &tracker, QWidget *parent = nullptr);
    void refresh();

private:
    TrackerProvider &m_tracker;
    QLabel *m_text;
    QPushButton *m_remove;
    QPushButton *m_keep;
    bool m_confirming = false;
    bool m_removing = false;
};

// Screenshots and activity the server refused too often to try again on its own: kept on this
// computer, with the count and the server's latest reason, so nothing goes missing unsaid.
class VELMORA_APP_EXPORT RefusedWorkNote : public QWidget {
    Q_OBJECT
public:
    explicit RefusedWorkNote(TrackerProvider &tracker, QWidget *parent = nullptr);
    void refresh();

private:
    TrackerProvider &m_tracker;
    QLabel *m_text;
};

// The profile card, "Start at login", the pause choices, the version line and "Log out".
class VELMORA_APP_EXPORT SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(ProviderList &providers, QWidget *parent = nullptr);

private:
    // Ends a running session (so its stop request still goes out signed in), clears the stored
    // session, and shows the sign-in screen as the only page, fading in.
    QCoro::Task<> _logout();
    void refresh();

    ProviderList &m_providers;
    UserProvider &m_user;
    AuthenticationProvider &m_auth;
    ProfileCard *m_card;
    AutostartService *m_autostart = nullptr;
    QCheckBox *m_startAtLogin = nullptr;
    QLabel *m_version;
    bool m_loggingOut = false;
};

} // namespace velmora
