#include "features/tracker/session_banners.h"

#include "core/provider/user_provider.h"
#include "features/sync/sync_manager.h"
#include "features/tracker/tracker_look.h"
#include "features/tracker/tracker_provider.h"
#include "shared/asset_path.h"
#include "shared/async.h"
#include "shared/icons.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSvgWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

using namespace tracker_look;

namespace {

QWidget *tintedBox(QWidget *box, const QString &name, const QColor &tint) {
    box->setObjectName(name);
    box->setAttribute(Qt::WA_StyledBackground);
    QColor fill = tint;
    fill.setAlphaF(0.10);
    QColor edge = tint;
    edge.setAlphaF(0.35);
    box->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                           .arg(name, css(fill), css(edge)));
    return box;
}

QLabel *iconLabel(Glyph glyph, const QColor &colour, int size, QWidget *parent) {
    auto *icon = new QLabel(parent);
    icon->setPixmap(glyphPixmap(glyph, colour, size));
    icon->setFixedSize(size, size);
    return icon;
}

// A banner that asks for attention: the tinted box, its column, and a first row that starts with
// the info icon (the caller adds the row to the column once it is filled).
struct AttentionFrame {
    QVBoxLayout *column;
    QHBoxLayout *row;
};

AttentionFrame attentionFrame(QWidget *banner, const QString &name) {
    tintedBox(banner, name, attentionColor);
    auto *column = new QVBoxLayout(banner);
    column->setContentsMargins(12, 10, 10, 12);
    column->setSpacing(10);
    auto *row = new QHBoxLayout();
    row->setSpacing(10);
    row->addWidget(iconLabel(Glyph::info, attentionColor, 20, banner), 0, Qt::AlignTop);
    return {column, row};
}

// A figure of the ended session: its value over its label.
QWidget *statCard(const QString &label, QLabel **value, QWidget *parent) {
    auto *card = new QWidget(parent);
    card->setObjectName(QStringLiteral("_SessionStatCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(
        QStringLiteral("#_SessionStatCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(css(whiteAt(0.04)), css(whiteAt(0.10))));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 14, 12, 14);
    column->setSpacing(4);
    *value = tracker_look::label(QString(), 26, 800, goColor, card);
    _createTextStyle(26, goColor, 800)
        .withFamily(QLatin1String(jetBrainsMonoFamily))
        .withHeight(1.1)
        .apply(*value);
    (*value)->setObjectName(QStringLiteral("value"));
    (*value)->setAlignment(Qt::AlignCenter);
    column->addWidget(*value);
    auto *caption = tracker_look::label(label, 12, 400, whiteAt(0.55), card);
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption);
    return card;
}

// A banner's bold title over its wrapped detail line; both are texts of this file's context.
QVBoxLayout *titleAndDetail(const char *title, const char *detail, QWidget *parent) {
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(
        label(QCoreApplication::translate("velmora::SessionBanners", title), 13, 700, whiteAt(1.0), parent));
    QLabel *line =
        label(QCoreApplication::translate("velmora::SessionBanners", detail), 11, 400, whiteAt(0.6), parent);
    line->setWordWrap(true);
    texts->addWidget(line);
    return texts;
}

} // namespace

// Sync banner

SyncProgressBanner::SyncProgressBanner(SyncManager &sync, QWidget *parent) : QWidget(parent), m_sync(sync) {
    tintedBox(this, QStringLiteral("_SyncProgressBanner"), primaryColor);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);
    auto *row = new QHBoxLayout();
    row->setSpacing(10);
    row->addWidget(iconLabel(Glyph::cloudUpload, primaryColor.lighter(140), 22, this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(label(QCoreApplication::translate("velmora::SessionBanners", "Syncing offline work"), 13,
                           700, whiteAt(1.0), this));
    m_line = label(QString(), 11, 400, whiteAt(0.6), this);
    m_line->setObjectName(QStringLiteral("syncProgressLine"));
    texts->addWidget(m_line);
    row->addLayout(texts, 1);
    column->addLayout(row);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("syncProgressBar"));
    m_bar->setAccessibleName(QCoreApplication::translate("velmora::SessionBanners", "Sync progress"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(4);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; } "
                                        "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                             .arg(css(whiteAt(0.1)), css(primaryColor.lighter(130))));
    column->addWidget(m_bar);
    connect(&m_sync, &SyncManager::changed, this, &SyncProgressBanner::refresh);
    refresh();
}

QString SyncProgressBanner::progressLine(qint64 sessionIndex, qint64 totalSessions, qint64 uploaded,
                                         qint64 total) {
    const QString detail =
        total <= 0 ? QCoreApplication::translate("velmora::SessionBanners", "Preparing upload…")
                   : QCoreApplication::translate("velmora::SessionBanners", "%1 of %2 screenshots uploaded")
                         .arg(uploaded)
                         .arg(total);
    return QCoreApplication::translate("velmora::SessionBanners", "Session %1 of %2 · ")
               .arg(sessionIndex)
               .arg(totalSessions) +
           detail;
}

double SyncProgressBanner::progressValue(qint64 uploaded, qint64 total) {
    return total > 0 ? double(uploaded) / double(total) : -1.0;
}

void SyncProgressBanner::refresh() {
    const qint64 total = m_sync.screenshotsTotal();
    const qint64 uploaded = m_sync.screenshotsUploaded();
    m_line->setText(progressLine(m_sync.sessionIndex(), m_sync.totalSessions(), uploaded, total));
    const double fraction = progressValue(uploaded, total);
    if (fraction >= 0) {
        m_bar->setRange(0, 1000);
        m_bar->setValue(int(std::clamp(fraction, 0.0, 1.0) * 1000));
    } else {
        m_bar->setRange(0, 0); // running without a value
    }
}

// Local-recording banner

LocalRecordingBanner::LocalRecordingBanner(QWidget *parent) : QWidget(parent) {
    tintedBox(this, QStringLiteral("localRecordingBanner"), primaryColor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(iconLabel(Glyph::cloudUpload, primaryColor.lighter(140), 22, this), 0, Qt::AlignTop);
    row->addLayout(titleAndDetail(title, detail, this), 1);
    setAccessibleName(QCoreApplication::translate("velmora::SessionBanners", title));
    setAccessibleDescription(QCoreApplication::translate("velmora::SessionBanners", detail));
}

// Unended-session banner

UnendedSessionBanner::UnendedSessionBanner(TrackerProvider &tracker, QWidget *parent)
    : QWidget(parent), m_tracker(tracker) {
    const auto [column, row] = attentionFrame(this, QStringLiteral("_UnendedSessionBanner"));
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(label(QCoreApplication::translate("velmora::SessionBanners", "Unended session"), 13, 700,
                           whiteAt(1.0), this));
    auto *body = label(QCoreApplication::translate(
                           "velmora::SessionBanners",
                           "You still have a session running. Resume it, or end it and start a new one."),
                       11, 400, whiteAt(0.6), this);
    body->setWordWrap(true);
    texts->addWidget(body);
    row->addLayout(texts, 1);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("dismissUnended"));
    close->setAccessibleName(QCoreApplication::translate("velmora::SessionBanners", "Dismiss"));
    close->setToolTip(QCoreApplication::translate("velmora::SessionBanners", "Dismiss"));
    close->setIcon(glyphIcon(Glyph::close, whiteAt(0.7), 16));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(close, &QToolButton::clicked, this, [this] {
        if (!m_tracker.isResolvingUnended())
            m_tracker.dismissUnendedSession();
    });
    m_close = close;
    row->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(row);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    ButtonLook resumeLook;
    resumeLook.fill = goColor;
    resumeLook.height = 40;
    m_resume = makeButton(
        QCoreApplication::translate("velmora::SessionBanners", "Resume"), QIcon(), resumeLook,
        [this] { spawn(m_tracker.resumeUnendedSession()); }, this);
    m_resume->setObjectName(QStringLiteral("resumeUnended"));
    ButtonLook endLook;
    endLook.fill = whiteAt(0.04);
    endLook.border = whiteAt(0.2);
    endLook.height = 40;
    m_endAndStart = makeButton(
        QCoreApplication::translate("velmora::SessionBanners", "End & Start New"), QIcon(), endLook,
        [this] { spawn(m_tracker.endUnendedSessionAndStartNew()); }, this);
    m_endAndStart->setObjectName(QStringLiteral("endUnendedAndStartNew"));
    buttons->addWidget(m_resume, 1);
    buttons->addWidget(m_endAndStart, 1);
    column->addLayout(buttons);
    refresh();
}

void UnendedSessionBanner::refresh() {
    const bool resolving = m_tracker.isResolvingUnended();
    m_close->setEnabled(!resolving);
    m_resume->setLoading(resolving);
    m_resume->setDisabled(resolving);
    m_endAndStart->setDisabled(resolving);
}

// Paused-for-you banner

AutoPauseBanner::AutoPauseBanner(TrackerProvider &tracker, QWidget *parent)
    : QWidget(parent), m_tracker(tracker) {
    const auto [column, row] = attentionFrame(this, QStringLiteral("_AutoPauseBanner"));
    m_text = label(QString(), 13, 600, whiteAt(1.0), this);
    m_text->setObjectName(QStringLiteral("autoPauseText"));
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
    column->addLayout(row);
    ButtonLook resumeLook;
    resumeLook.fill = goColor;
    resumeLook.height = 40;
    m_resume = makeButton(
        tr("Resume"), glyphIcon(Glyph::play, Qt::white), resumeLook, [this] { spawn(m_tracker.resume()); },
        this, tr("Resume tracking"));
    m_resume->setObjectName(QStringLiteral("resumeAfterAutoPause"));
    column->addWidget(m_resume);
    refresh();
}

void AutoPauseBanner::refresh() {
    const std::optional<AutoPause> &paused = m_tracker.autoPause();
    const bool shown = paused && m_tracker.status() == TimerStatus::paused;
    const QString explanation = shown ? TrackerProvider::pauseExplanation(*paused) : QString();
    m_text->setText(explanation);
    setAccessibleNameIfChanged(this, explanation);
    setVisible(shown);
}

QString AutoPauseBanner::text() const {
    return m_text->text();
}

// Sign-in-needed banner

SignInNeededBanner::SignInNeededBanner(QWidget *parent) : QWidget(parent) {
    const auto [column, row] = attentionFrame(this, QStringLiteral("_SignInNeededBanner"));
    row->addLayout(titleAndDetail(title, detail, this), 1);
    column->addLayout(row);
    ButtonLook look;
    look.fill = primaryColor;
    look.height = 40;
    CustomButton *signIn = makeButton(
        QCoreApplication::translate("velmora::SessionBanners", "Sign in again"), QIcon(), look,
        [this] { emit signInRequested(); }, this,
        QCoreApplication::translate("velmora::SessionBanners", "Sign in again to upload your work"));
    signIn->setObjectName(QStringLiteral("signInAgain"));
    column->addWidget(signIn);
    setAccessibleName(QCoreApplication::translate("velmora::SessionBanners", title));
    setAccessibleDescription(QCoreApplication::translate("velmora::SessionBanners", detail));
}

// Day-complete view

CompletedView::CompletedView(TrackerProvider &tracker, UserProvider *user, QWidget *parent)
    : QWidget(parent), m_tracker(tracker), m_user(user) {
    setObjectName(QStringLiteral("_CompletedView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addStretch(1);
    auto *art = new QSvgWidget(assetPath(QStringLiteral("assets/svgs/success.svg")), this);
    art->setObjectName(QStringLiteral("successArt"));
    art->setFixedSize(96, 96);
    column->addWidget(art, 0, Qt::AlignHCenter);
    auto *title = label(QCoreApplication::translate("velmora::SessionBanners", "Day Complete!"), 20, 700,
                        whiteAt(1.0), this);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    m_greeting = label(QString(), 13, 400, whiteAt(0.55), this);
    m_greeting->setObjectName(QStringLiteral("greeting"));
    m_greeting->setAlignment(Qt::AlignCenter);
    column->addWidget(m_greeting);
    column->addSpacing(8);
    auto *cards = new QHBoxLayout();
    cards->setSpacing(12);
    cards->addWidget(
        statCard(QCoreApplication::translate("velmora::SessionBanners", "Total Time"), &m_total, this), 1);
    cards->addWidget(
        statCard(QCoreApplication::translate("velmora::SessionBanners", "Screenshots"), &m_count, this), 1);
    column->addLayout(cards);
    column->addStretch(1);

    auto *row = new QHBoxLayout();
    row->setSpacing(10);
    const QIcon submitIcon(assetPixmap(QStringLiteral("assets/svgs/submit_time_sheet.svg"), QSize(18, 18),
                                       QColor(Qt::white), 2.0));
    auto *submit = makeButton(
        QCoreApplication::translate("velmora::SessionBanners", "Submit Timesheet"), submitIcon, ButtonLook{},
        [this] { spawn(m_tracker.submitTimesheet()); }, this);
    submit->setObjectName(QStringLiteral("submitTimesheet"));
    row->addWidget(submit, 1);
    ButtonLook restartLook;
    restartLook.fill = QColor(0x17, 0xB8, 0x7A, 38);
    restartLook.border = goColor;
    restartLook.width = 48;
    auto *restart = makeButton(
        QString(), glyphIcon(Glyph::play, Qt::white, 22), restartLook,
        [this] { m_tracker.resumeFromCompleted(); }, this);
    restart->setObjectName(QStringLiteral("_RestartButton"));
    restart->setAccessibleName(QCoreApplication::translate("velmora::SessionBanners", "Continue session"));
    restart->setToolTip(QCoreApplication::translate("velmora::SessionBanners", "Continue session"));
    row->addWidget(restart);
    column->addLayout(row);
    refresh();
}

void CompletedView::refresh() {
    QString name;
    if (m_user && m_user->profile() && m_user->profile()->data)
        name = m_user->profile()->data->firstName.value_or(QString());
    m_greeting->setText(
        QCoreApplication::translate("velmora::SessionBanners", "Great work today, ") +
        (name.isEmpty() ? QCoreApplication::translate("velmora::SessionBanners", "User") : name) + '!');
    m_total->setText(m_tracker.formattedLastSessionTotal());
    m_count->setText(QString::number(m_tracker.screenshots().size()));
}

} // namespace velmora
