#include "features/settings/settings_screen.h"

#include "components/custom_button.h"
#include "core/provider/user_provider.h"
#include "features/authentication/authentication_provider.h"
#include "features/authentication/authentication_screen.h"
#include "features/tracker/pause_settings.h"
#include "features/tracker/tracker_provider.h"
#include "platform/navigator.h"
#include "platform/provider_list.h"
#include "services/autostart_service.h"
#include "shared/app_colors.h"
#include "shared/async.h"
#include "shared/icons.h"
#include "shared/logging.h"
#include "shared/screen_parts.h"
#include "shared/user_local_storage_service.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <nlohmann/json.hpp>

namespace velmora {
namespace {

constexpr int avatarSize = 72;

QString text(const nlohmann::ordered_json &value) {
    return QString::fromStdString(value.get<std::string>());
}

// The first character (a whole surrogate pair where there is one), upper-cased.
QString firstLetter(const QString &word) {
    if (word.isEmpty())
        return QString();
    const int length = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
    return word.left(length).toUpper();
}

} // namespace

InfoRow::InfoRow(const QPixmap &icon, const QString &text, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("InfoRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *image = new QLabel(this);
    image->setPixmap(icon);
    row->addStretch(1);
    row->addWidget(image);
    m_text = styledLabel(text, txStyle12().withColor(whiteAt(0.7)), Qt::AlignLeft | Qt::AlignVCenter, this);
    m_text->setWordWrap(false);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_text);
    row->addStretch(1);
    setAccessibleName(text);
}

QString InfoRow::text() const {
    return m_text->text();
}

void InfoRow::setText(const QString &text) {
    m_text->setText(text);
    setAccessibleName(text);
}

ProfileCard::ProfileCard(const Profile &profile, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ProfileCard"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#ProfileCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(cssColor(whiteAt(0.03)), cssColor(borderColor)));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 20, 16, 20);
    column->setSpacing(6);

    m_initials = new QLabel(this);
    m_initials->setObjectName(QStringLiteral("initialsLabel"));
    m_initials->setFixedSize(avatarSize, avatarSize);
    m_initials->setAlignment(Qt::AlignCenter);
    m_initials->setTextFormat(Qt::PlainText);
    _createTextStyle(24, Qt::white, 700).apply(m_initials);
    m_initials->setContentsMargins(0, 0, 0, 0);
    m_initials->setStyleSheet(QStringLiteral("QLabel#initialsLabel { background: %1; border-radius: %2px; }")
                                  .arg(cssColor(primaryColor))
                                  .arg(avatarSize / 2));
    column->addWidget(m_initials, 0, Qt::AlignHCenter);
    column->addSpacing(6);

    m_name = styledLabel(QString(), txStyle16Boldwt(), Qt::AlignCenter, this);
    m_name->setObjectName(QStringLiteral("fullNameLabel"));
    column->addWidget(m_name);
    m_subtitle = styledLabel(QString(), txStyle12().withColor(whiteAt(0.55)), Qt::AlignCenter, this);
    m_subtitle->setObjectName(QStringLiteral("subtitleLabel"));
    column->addWidget(m_subtitle);
    m_email = new InfoRow(glyphPixmap(Glyph::mail, whiteAt(0.55), 16), QString(), this);
    m_email->setObjectName(QStringLiteral("emailRow"));
    column->addWidget(m_email);
    setProfile(profile);
}

void ProfileCard::setProfile(const Profile &profile) {
    m_initials->setText(_initials(profile));
    m_initials->setAccessibleName(QCoreApplication::translate("velmora::SettingsScreen", "Initials ") +
                                  m_initials->text());
    m_name->setText(_fullName(profile));
    m_name->setAccessibleName(m_name->text());
    const QString subtitle = _subtitle(profile);
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    const QString email = _email(profile);
    m_email->setText(email);
    m_email->setVisible(!email.isEmpty());
}

QString ProfileCard::_fullName(const Profile &profile) {
    if (!profile)
        return QCoreApplication::translate("velmora::SettingsScreen", "Your account");
    const QString joined =
        (profile->firstName.value_or(QString()) + QLatin1Char(' ') + profile->lastName.value_or(QString()))
            .trimmed();
    if (!joined.isEmpty())
        return joined;
    if (profile->displayName && profile->displayName->is_string()) {
        const QString display = text(*profile->displayName);
        if (!display.trimmed().isEmpty())
            return display; // as the server sent it
    }
    return QCoreApplication::translate("velmora::SettingsScreen", "Your account");
}

QString ProfileCard::_initials(const Profile &profile) {
    const QString first = profile ? profile->firstName.value_or(QString()).trimmed() : QString();
    const QString last = profile ? profile->lastName.value_or(QString()).trimmed() : QString();
    const QString initials = firstLetter(first) + firstLetter(last);
    return initials.isEmpty() ? QStringLiteral("?") : initials;
}

QString ProfileCard::_subtitle(const Profile &profile) {
    if (!profile)
        return QString();
    if (profile->jobTitle && profile->jobTitle->is_string())
        return text(*profile->jobTitle);
    return profile->role.value_or(QString());
}

QString ProfileCard::_email(const Profile &profile) {
    return profile ? profile->email.value_or(QString()) : QString();
}

PauseChoices::PauseChoices(PauseSettings &settings, QWidget *parent) : QWidget(parent), m_settings(settings) {
    setObjectName(QStringLiteral("PauseChoices"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(styledLabel(tr("Pausing"), txStyle12().withColor(whiteAt(0.55)),
                                  Qt::AlignLeft | Qt::AlignVCenter, this));

    m_whenLocked = new QCheckBox(tr("Pause when the screen locks"), this);
    m_whenLocked->setObjectName(QStringLiteral("pauseWhenLocked"));
    m_whenLocked->setAccessibleName(tr("Pause when the screen locks"));
    m_whenLocked->setCursor(Qt::PointingHandCursor);
    m_whenLocked->setStyleSheet(QStringLiteral("QCheckBox { color: white; }"));
    connect(m_whenLocked, &QCheckBox::toggled, this, [this](bool on) { m_settings.setPausesWhenLocked(on); });
    column->addWidget(m_whenLocked);

    auto *idleRow = new QHBoxLayout();
    idleRow->setSpacing(8);
    QLabel *idleLabel = styledLabel(tr("Pause after no input for"), txStyle12().withColor(Qt::white),
                                    Qt::AlignLeft | Qt::AlignVCenter, this);
    idleRow->addWidget(idleLabel, 1);
    m_idleLimit = new QComboBox(this);
    m_idleLimit->setObjectName(QStringLiteral("idleLimit"));
    m_idleLimit->setAccessibleName(tr("Pause after no input for"));
    m_idleLimit->addItem(tr("Off"), 0);
    for (const std::chrono::minutes limit : PauseSettings::idleChoices())
        m_idleLimit->addItem(tr("%1 minutes").arg(limit.count()), int(limit.count()));
    idleLabel->setBuddy(m_idleLimit);
    connect(m_idleLimit, &QComboBox::activated, this, [this](int index) {
        const int minutes = m_idleLimit->itemData(index).toInt();
        m_settings.setIdleLimit(minutes > 0 ? std::optional<std::chrono::minutes>(minutes) : std::nullopt);
    });
    idleRow->addWidget(m_idleLimit);
    column->addLayout(idleRow);

    connect(&m_settings, &PauseSettings::changed, this, &PauseChoices::refresh);
    refresh();
}

void PauseChoices::refresh() {
    const QSignalBlocker quiet(m_whenLocked);
    m_whenLocked->setChecked(m_settings.pausesWhenLocked());
    const std::optional<std::chrono::minutes> limit = m_settings.idleLimit();
    m_idleLimit->setCurrentIndex(m_idleLimit->findData(limit ? int(limit->count()) : 0));
}

OtherAccountsWork::OtherAccountsWork(TrackerProvider &tracker, QWidget *parent)
    : QWidget(parent), m_tracker(tracker) {
    setObjectName(QStringLiteral("OtherAccountsWork"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_text =
        styledLabel(QString(), txStyle12().withColor(whiteAt(0.75)), Qt::AlignLeft | Qt::AlignVCenter, this);
    m_text->setObjectName(QStringLiteral("otherAccountsWorkText"));
    m_text->setWordWrap(true);
    column->addWidget(m_text);
    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    m_remove = new QPushButton(this);
    m_remove->setObjectName(QStringLiteral("removeOtherAccountsWork"));
    m_remove->setCursor(Qt::PointingHandCursor);
    m_keep = new QPushButton(tr("Keep it"), this);
    m_keep->setObjectName(QStringLiteral("keepOtherAccountsWork"));
    m_keep->setAccessibleName(tr("Keep it"));
    m_keep->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_remove);
    row->addWidget(m_keep);
    row->addStretch(1);
    column->addLayout(row);
    connect(m_remove, &QPushButton::clicked, this, [this] {
        if (m_removing)
            return;
        if (!m_confirming) {
            m_confirming = true;
            refresh();
            return;
        }
        m_removing = true;
        spawn([](QPointer<OtherAccountsWork> self, TrackerProvider *owner) -> QCoro::Task<> {
            co_await owner->discardOtherAccountsWork();
            if (!self)
                co_return;
            self->m_removing = false;
            self->m_confirming = false;
            self->refresh();
        }(QPointer<OtherAccountsWork>(this), &m_tracker));
    });
    connect(m_keep, &QPushButton::clicked, this, [this] {
        m_confirming = false;
        refresh();
    });
    connect(&m_tracker, &TrackerProvider::changed, this, &OtherAccountsWork::refresh);
    refresh();
}

void OtherAccountsWork::refresh() {
    const qsizetype count = m_tracker.otherAccountsRecordings();
    setVisible(count > 0);
    if (count == 0)
        m_confirming = false;
    QString text;
    if (m_confirming)
        text = count == 1
                   ? tr("Remove the recording of another account for good? It cannot be uploaded then.")
                   : tr("Remove the %1 recordings of another account for good? They cannot be uploaded "
                        "then.")
                         .arg(count);
    else
        text = count == 1
                   ? tr("1 recording of another account waits on this computer. It is uploaded when that "
                        "account signs in here again.")
                   : tr("%1 recordings of another account wait on this computer. They are uploaded when "
                        "that account signs in here again.")
                         .arg(count);
    m_text->setText(text);
    m_text->setAccessibleName(text);
    m_remove->setText(m_confirming ? tr("Remove for good") : tr("Remove…"));
    m_remove->setAccessibleName(m_confirming ? tr("Remove for good")
                                             : tr("Remove the other account's recordings"));
    m_keep->setVisible(m_confirming);
}

RefusedWorkNote::RefusedWorkNote(TrackerProvider &tracker, QWidget *parent)
    : QWidget(parent), m_tracker(tracker) {
    setObjectName(QStringLiteral("RefusedWorkNote"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_text =
        styledLabel(QString(), txStyle12().withColor(whiteAt(0.75)), Qt::AlignLeft | Qt::AlignVCenter, this);
    m_text->setObjectName(QStringLiteral("refusedWorkText"));
    m_text->setWordWrap(true);
    // Read out and reachable by keyboard: it is the only word on work that did not go up.
    m_text->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    m_text->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(m_text);
    connect(&m_tracker, &TrackerProvider::changed, this, &RefusedWorkNote::refresh);
    refresh();
}

void RefusedWorkNote::refresh() {
    const TrackerProvider::SetAsideWork work = m_tracker.setAsideWork();
    setVisible(work.items > 0);
    const QString text =
        work.items == 1
            ? tr("1 item the server refused is kept on this computer and not uploaded. The server said: "
                 "“%1”")
                  .arg(work.lastReason)
            : tr("%1 items the server refused are kept on this computer and not uploaded. The server last "
                 "said: “%2”")
                  .arg(work.items)
                  .arg(work.lastReason);
    m_text->setText(text);
    m_text->setAccessibleName(text);
}

SettingsScreen::SettingsScreen(ProviderList &providers, QWidget *parent)
    : QWidget(parent), m_providers(providers), m_user(providers.read<UserProvider>()),
      m_auth(providers.read<AuthenticationProvider>()) {
    setObjectName(QStringLiteral("SettingsScreen"));
    paintPageBackground(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(0);

    auto *bar = new QHBoxLayout();
    bar->setSpacing(8);
    auto *back = new QToolButton(this);
    back->setObjectName(QStringLiteral("backButton"));
    back->setAccessibleName(QCoreApplication::translate("velmora::SettingsScreen", "Back"));
    back->setToolTip(QCoreApplication::translate("velmora::SettingsScreen", "Back"));
    back->setIcon(QIcon(glyphPixmap(Glyph::back, Qt::white, 20)));
    back->setIconSize(QSize(20, 20));
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setFocusPolicy(Qt::StrongFocus);
    back->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 4px; } "
                       "QToolButton:hover, QToolButton:focus { background: %1; border-radius: 6px; }")
            .arg(cssColor(whiteAt(0.08))));
    connect(back, &QToolButton::clicked, this, [this] {
        if (Navigator::isMounted(this))
            Navigator::of(this)->back();
    });
    bar->addWidget(back);
    bar->addWidget(styledLabel(QCoreApplication::translate("velmora::SettingsScreen", "Settings"),
                               txStyle16Boldwt(), Qt::AlignLeft | Qt::AlignVCenter, this),
                   1);
    column->addLayout(bar);
    column->addSpacing(16);

    m_card = new ProfileCard(std::nullopt, this);
    column->addWidget(m_card);

    if (providers.has<AutostartService>()) {
        m_autostart = &providers.read<AutostartService>();
        column->addSpacing(16);
        m_startAtLogin = new QCheckBox(tr("Start at login"), this);
        m_startAtLogin->setObjectName(QStringLiteral("startAtLogin"));
        m_startAtLogin->setAccessibleName(tr("Start at login"));
        m_startAtLogin->setAccessibleDescription(tr("Starts Velmora in the tray when you log in"));
        m_startAtLogin->setCursor(Qt::PointingHandCursor);
        m_startAtLogin->setFocusPolicy(Qt::StrongFocus);
        m_startAtLogin->setStyleSheet(
            QStringLiteral("QCheckBox { color: %1; font-size: 14px; spacing: 10px; padding: 6px 4px; } "
                           "QCheckBox:focus { background: %2; border-radius: 6px; }")
                .arg(cssColor(whiteAt(0.9)), cssColor(whiteAt(0.08))));
        connect(m_startAtLogin, &QCheckBox::toggled, this, [this](bool on) {
            if (on != m_autostart->isEnabled())
                spawn([](AutostartService *service, bool enable) -> QCoro::Task<> {
                    co_await service->setEnabled(enable);
                }(m_autostart, on));
        });
        connect(m_autostart, &AutostartService::changed, this, &SettingsScreen::refresh);
        column->addWidget(m_startAtLogin);
    }
    column->addSpacing(16);
    auto *pausing = new PauseChoices(providers.read<TrackerProvider>().pauseSettings(), this);
    column->addWidget(pausing);
    column->addSpacing(16);
    auto *otherAccounts = new OtherAccountsWork(providers.read<TrackerProvider>(), this);
    column->addWidget(otherAccounts);
    column->addSpacing(8);
    auto *refused = new RefusedWorkNote(providers.read<TrackerProvider>(), this);
    column->addWidget(refused);
    column->addStretch(1);

    CustomButtonSettings logout;
    logout.content = iconAndText(glyphPixmap(Glyph::logout, stopColor, 18),
                                 QCoreApplication::translate("velmora::SettingsScreen", "Log out"),
                                 _createTextStyle(14, stopColor, 600));
    logout.accessibleName = QCoreApplication::translate("velmora::SettingsScreen", "Log out");
    logout.action = [this] {
        spawn(_logout());
    };
    logout.fillColor = whiteAt(0.04);
    logout.borderColor = borderColor;
    logout.height = 46;
    auto *logoutButton = new CustomButton(std::move(logout), this);
    logoutButton->setObjectName(QStringLiteral("logoutButton"));
    column->addWidget(logoutButton);
    column->addSpacing(10);

    m_version = styledLabel(QString(), txStyle11().withColor(whiteAt(0.35)), Qt::AlignCenter, this);
    m_version->setObjectName(QStringLiteral("versionLabel"));
    column->addWidget(m_version);

    QWidget *beforePausing = back;
    if (m_startAtLogin) {
        setTabOrder(back, m_startAtLogin);
        beforePausing = m_startAtLogin;
    }
    setTabOrder(beforePausing, pausing->findChild<QCheckBox *>());
    setTabOrder(pausing->findChild<QCheckBox *>(), pausing->findChild<QComboBox *>());
    auto *removeOther = otherAccounts->findChild<QPushButton *>(QStringLiteral("removeOtherAccountsWork"));
    auto *keepOther = otherAccounts->findChild<QPushButton *>(QStringLiteral("keepOtherAccountsWork"));
    setTabOrder(pausing->findChild<QComboBox *>(), removeOther);
    setTabOrder(removeOther, keepOther);
    auto *refusedText = refused->findChild<QLabel *>(QStringLiteral("refusedWorkText"));
    setTabOrder(keepOther, refusedText);
    setTabOrder(refusedText, logoutButton);
    connect(&m_user, &UserProvider::changed, this, &SettingsScreen::refresh);
    connect(&m_auth, &AuthenticationProvider::changed, this, &SettingsScreen::refresh);
    refresh();
}

void SettingsScreen::refresh() {
    const std::optional<UserProfileModel> &profile = m_user.profile();
    m_card->setProfile(profile ? profile->data : std::nullopt);
    if (m_startAtLogin) {
        const QSignalBlocker quiet(m_startAtLogin);
        m_startAtLogin->setChecked(m_autostart->isEnabled());
    }
    m_version->setText(m_auth.appVersion().value_or(QString()));
    m_version->setAccessibleName(m_version->text());
}

QCoro::Task<> SettingsScreen::_logout() {
    // A second tap while signing out changes nothing.
    if (m_loggingOut)
        co_return;
    m_loggingOut = true;
    ProviderList &providers = m_providers;
    QPointer<Navigator> navigator = Navigator::of(this);
    UserLocalStorageService &session = providers.read<UserLocalStorageService>();

    TrackerProvider &tracker = providers.read<TrackerProvider>();
    if (tracker.status() == TimerStatus::active || tracker.status() == TimerStatus::paused) {
        try {
            co_await tracker.end();
        } catch (const std::exception &error) {
            // Signing out does not depend on the server.
            qCWarning(lcAuth).noquote()
                << QStringLiteral("end session before sign-out failed: ") + QString::fromUtf8(error.what());
        }
    }
    // Unsent work stays, kept under this account, and goes up at its next sign-in here; another
    // account never sends it.
    QString notice;
    const qsizetype unsent = tracker.unsentRecordings();
    if (unsent > 0) {
        const std::optional<SignedInAccount> account = session.account();
        const QString who = account && !account->name.isEmpty()
                                ? account->name
                                : QCoreApplication::translate("velmora::SettingsScreen", "this account");
        notice = unsent == 1
                     ? QCoreApplication::translate("velmora::SettingsScreen",
                                                   "1 recording not yet uploaded will be sent when you "
                                                   "sign in again as %1.")
                           .arg(who)
                     : QCoreApplication::translate("velmora::SettingsScreen",
                                                   "%1 recordings not yet uploaded will be sent when you "
                                                   "sign in again as %2.")
                           .arg(unsent)
                           .arg(who);
        qCInfo(lcAuth).noquote() << QStringLiteral(
                                        "signing out with %1 recording(s) not yet uploaded; kept for "
                                        "the account's next sign-in")
                                        .arg(unsent);
    }
    co_await session.clearAuthSession();
    // The stored session is gone whatever happened to this page meanwhile: the sign-in screen
    // must replace whatever is showing.
    if (navigator)
        navigator->replaceAll(new AuthenticationScreen(providers, nullptr, notice), Transition::fade);
}

} // namespace velmora
