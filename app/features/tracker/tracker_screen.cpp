#include "features/tracker/tracker_screen.h"

#include "core/provider/user_provider.h"
#include "features/sync/sync_manager.h"
#include "features/tracker/project_picker.h"
#include "features/tracker/session_banners.h"
#include "features/tracker/tracker_look.h"
#include "features/tracker/tracker_provider.h"
#include "platform/provider_list.h"
#include "platform/window_manager.h"
#include "shared/async.h"
#include "shared/icons.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace velmora {

using namespace tracker_look;

namespace {

QFrame *rule(QWidget *parent, bool vertical = false) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(css(whiteAt(0.10))));
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    return line;
}

// A tool button that Enter and Return press as well as Space.
class KeyToolButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void keyPressEvent(QKeyEvent *event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            event->modifiers() == Qt::NoModifier) {
            animateClick();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
};

QToolButton *iconButton(Glyph glyph, const QString &name, QWidget *parent, int size = 20) {
    auto *button = new KeyToolButton(parent);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setIcon(glyphIcon(glyph, whiteAt(0.8), size));
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    // The keyboard's focus shows as a ring.
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px solid transparent; background: transparent; padding: 3px; "
                       "border-radius: 6px; } "
                       "QToolButton:hover { background: %1; } "
                       "QToolButton:focus { border: 1px solid %2; }")
            .arg(css(whiteAt(0.06)), css(whiteAt(0.55))));
    return button;
}

// The latest image, scaled down when read (the captures are full-screen) and drawn with rounded
// corners; read again only when its path changes. Reading a full-screen PNG takes tens of
// milliseconds, so it happens on a worker thread and the image shows when it is ready.
class ScreenshotImage : public QWidget {
public:
    explicit ScreenshotImage(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("latestScreenshotImage"));
        setFixedHeight(140);
    }

    void setPath(const std::optional<QString> &path) {
        if (path == m_path)
            return;
        m_path = path;
        m_image = QImage();
        if (path) {
            // As many pixels as the screen shows, no more: the image stays in memory.
            const QSize target = QSize(qMax(1, width()), height()) * devicePixelRatioF();
            QtConcurrent::run([file = *path, target] {
                return readScaled(file, target);
            }).then(this, [this, file = *path](const QImage &image) {
                // A later capture may have replaced the path meanwhile.
                if (m_path != file)
                    return;
                m_image = image;
                showImage();
            });
        }
        showImage();
    }
    std::optional<QString> path() const { return m_path; }
    bool showsImage() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.fillPath(clip, whiteAt(0.04));
        if (m_image.isNull()) {
            const QPixmap icon = glyphPixmap(Glyph::image, whiteAt(0.25), 36);
            p.drawPixmap(QPointF((width() - 36) / 2.0, (height() - 36) / 2.0), icon);
            return;
        }
        p.setClipPath(clip);
        const QSize scaled = m_image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        p.drawImage(target, m_image);
    }

private:
    static QImage readScaled(const QString &file, const QSize &target) {
        QImageReader reader(file);
        const QSize full = reader.size();
        if (full.isValid())
            reader.setScaledSize(full.scaled(target, Qt::KeepAspectRatioByExpanding));
        return reader.read();
    }

    void showImage() {
        setAccessibleName(m_image.isNull()
                              ? QCoreApplication::translate("velmora::TrackerScreen", "No screenshot yet")
                              : QCoreApplication::translate("velmora::TrackerScreen", "Latest screenshot"));
        update();
    }

    std::optional<QString> m_path{QString()}; // never equal to a first real value
    QImage m_image;
};

class LatestScreenshotPanel : public QWidget {
public:
    explicit LatestScreenshotPanel(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("_LatestScreenshotPanel"));
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(
            QStringLiteral(
                "#_LatestScreenshotPanel { background: %1; border: 1px solid %2; border-radius: 12px; }")
                .arg(css(whiteAt(0.03)), css(whiteAt(0.08))));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(12, 8, 8, 12);
        column->setSpacing(8);
        auto *header = new QHBoxLayout();
        header->setSpacing(8);
        auto *icon = new QLabel(this);
        icon->setPixmap(glyphPixmap(Glyph::image, whiteAt(0.6), 16));
        header->addWidget(icon);
        header->addWidget(label(QCoreApplication::translate("velmora::TrackerScreen", "Latest Screenshot"),
                                12, 600, whiteAt(0.85), this));
        header->addStretch(1);
        m_label = label(QString(), 11, 400, whiteAt(0.5), this);
        m_label->setObjectName(QStringLiteral("lastScreenshotLabel"));
        header->addWidget(m_label);
        m_toggle = iconButton(
            Glyph::minus, QCoreApplication::translate("velmora::TrackerScreen", "Collapse latest screenshot"),
            this, 16);
        m_toggle->setObjectName(QStringLiteral("toggleLatestScreenshot"));
        QObject::connect(m_toggle, &QToolButton::clicked, this, [this] { _toggle(); });
        header->addWidget(m_toggle);
        column->addLayout(header);
        m_image = new ScreenshotImage(this);
        column->addWidget(m_image);
        apply();
        applyToggle();
    }

    void _toggle() {
        m_collapsed = !m_collapsed;
        apply();
        applyToggle();
    }
    void reset() {
        const bool wasCollapsed = m_collapsed;
        m_collapsed = false;
        apply();
        if (wasCollapsed)
            applyToggle();
    }
    // Called every second while a session runs: the toggle's icon and names follow the collapsed
    // state only, so they are not drawn and announced again for nothing.
    void show(const QString &labelText, const std::optional<QString> &latest) {
        m_text = labelText;
        m_image->setPath(latest);
        apply();
    }
    bool isCollapsed() const { return m_collapsed; }

private:
    void apply() {
        setTickingText(m_label, m_text);
        m_label->setVisible(!m_collapsed && !m_text.isEmpty());
        m_image->setVisible(!m_collapsed);
    }
    void applyToggle() {
        m_toggle->setIcon(glyphIcon(m_collapsed ? Glyph::arrowDown : Glyph::minus, whiteAt(0.8), 16));
        const QString name =
            m_collapsed ? QCoreApplication::translate("velmora::TrackerScreen", "Expand latest screenshot")
                        : QCoreApplication::translate("velmora::TrackerScreen", "Collapse latest screenshot");
        m_toggle->setAccessibleName(name);
        m_toggle->setToolTip(name);
    }

    bool m_collapsed = false;
    QString m_text;
    QLabel *m_label;
    QToolButton *m_toggle;
    ScreenshotImage *m_image;
};

QWidget *statCell(const QString &caption, QLabel **value, QWidget *parent) {
    auto *cell = new QWidget(parent);
    cell->setObjectName(QStringLiteral("_StatCell"));
    auto *column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addStretch(1);
    *value = label(QString(), 18, 700, whiteAt(1.0), cell);
    (*value)->setObjectName(QStringLiteral("value"));
    (*value)->setAlignment(Qt::AlignCenter);
    column->addWidget(*value, 0, Qt::AlignHCenter);
    auto *text = label(caption, 11, 400, whiteAt(0.5), cell);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch(1);
    return cell;
}

struct StatusLook {
    QColor circle;
    QString text;
    QColor textColour;
};

StatusLook statusLook(TimerStatus status) {
    switch (status) {
    case TimerStatus::idle:
        return {whiteAt(0.35), QCoreApplication::translate("velmora::TrackerScreen", "Ready to track"),
                greyTextColors};
    case TimerStatus::active:
        return {liveColor, QCoreApplication::translate("velmora::TrackerScreen", "Tracking · Active"),
                liveColor};
    case TimerStatus::paused:
        return {attentionColor, QCoreApplication::translate("velmora::TrackerScreen", "Paused · On break"),
                attentionColor};
    case TimerStatus::completed:
        return {liveColor, QCoreApplication::translate("velmora::TrackerScreen", "Day complete"), liveColor};
    }
    return {};
}

QColor timeColour(TimerStatus status) {
    switch (status) {
    case TimerStatus::idle:
        return whiteAt(0.18);
    case TimerStatus::paused:
        return attentionColor;
    default:
        return whiteAt(1.0);
    }
}

} // namespace

struct TrackerScreen::Parts {
    ProjectSelector *picker = nullptr;
    SyncProgressBanner *syncBanner = nullptr;
    UnendedSessionBanner *unendedBanner = nullptr;
    AutoPauseBanner *autoPauseBanner = nullptr;
    LocalRecordingBanner *localBanner = nullptr;
    SignInNeededBanner *signInBanner = nullptr;
    QStackedWidget *main = nullptr;
    QWidget *timerArea = nullptr;
    CompletedView *completed = nullptr;
    QLabel *statusDot = nullptr;
    QLabel *statusText = nullptr;
    QLabel *time = nullptr;
    QLabel *subtitle = nullptr;
    LatestScreenshotPanel *panel = nullptr;
    NoProjectsNote *noProjects = nullptr;
    QLabel *error = nullptr;
    QWidget *idleControls = nullptr;
    CustomButton *start = nullptr;
    QWidget *runningControls = nullptr;
    CustomButton *pauseOrResume = nullptr;
    CustomButton *resume = nullptr;
    QLabel *todayValue = nullptr;
    QLabel *shotsValue = nullptr;
    std::optional<TimerStatus> shownStatus;
    QTimer errorTimer;
};

TrackerScreen::TrackerScreen(ProviderList &providers, QWidget *parent, WindowManager *windows)
    : QWidget(parent), m_tracker(providers.read<TrackerProvider>()), m_sync(providers.read<SyncManager>()),
      m_user(providers.has<UserProvider>() ? &providers.read<UserProvider>() : nullptr), m_windows(windows),
      m_parts(std::make_unique<Parts>()) {
    setObjectName(QStringLiteral("TrackerScreen"));
    Parts &p = *m_parts;
    const int inset = 18; // five blocks of a 360-point window

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header and picker.
    auto *top = new QWidget(this);
    auto *topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(inset, 10, inset, 14);
    topColumn->setSpacing(6);
    auto *header = new QHBoxLayout();
    header->addStretch(1);
    auto *gear =
        iconButton(Glyph::gear, QCoreApplication::translate("velmora::TrackerScreen", "Settings"), top);
    gear->setObjectName(QStringLiteral("settingsButton"));
    connect(gear, &QToolButton::clicked, this, &TrackerScreen::openSettings);
    header->addWidget(gear);
    topColumn->addLayout(header);
    auto *caption = label(QCoreApplication::translate("velmora::TrackerScreen", "ACTIVE PROJECT"), 10, 700,
                          whiteAt(0.45), top);
    caption->setObjectName(QStringLiteral("activeProjectCaption"));
    topColumn->addWidget(caption);
    p.picker = new ProjectSelector(m_tracker, top);
    topColumn->addWidget(p.picker);
    column->addWidget(top);
    column->addWidget(rule(this));

    // Banners.
    auto *banners = new QWidget(this);
    auto *bannerColumn = new QVBoxLayout(banners);
    bannerColumn->setContentsMargins(inset, 10, inset, 0);
    bannerColumn->setSpacing(8);
    p.syncBanner = new SyncProgressBanner(m_sync, banners);
    p.unendedBanner = new UnendedSessionBanner(m_tracker, banners);
    p.localBanner = new LocalRecordingBanner(banners);
    p.autoPauseBanner = new AutoPauseBanner(m_tracker, banners);
    p.signInBanner = new SignInNeededBanner(banners);
    connect(p.signInBanner, &SignInNeededBanner::signInRequested, this, &TrackerScreen::signInRequested);
    bannerColumn->addWidget(p.signInBanner);
    bannerColumn->addWidget(p.autoPauseBanner);
    bannerColumn->addWidget(p.localBanner);
    bannerColumn->addWidget(p.syncBanner);
    bannerColumn->addWidget(p.unendedBanner);
    column->addWidget(banners);

    // Main area: the timer, or the day-complete view.
    p.main = new QStackedWidget(this);
    p.timerArea = new QWidget(p.main);
    auto *timerColumn = new QVBoxLayout(p.timerArea);
    timerColumn->setContentsMargins(inset, 22, inset, 16);
    timerColumn->setSpacing(6);
    auto *statusRow = new QHBoxLayout();
    statusRow->addStretch(1);
    p.statusDot = new QLabel(p.timerArea);
    p.statusDot->setFixedSize(8, 8);
    statusRow->addWidget(p.statusDot);
    statusRow->addSpacing(6);
    p.statusText = label(QString(), 14, 600, whiteAt(1.0), p.timerArea);
    p.statusText->setObjectName(QStringLiteral("_StatusIndicator"));
    statusRow->addWidget(p.statusText);
    statusRow->addStretch(1);
    timerColumn->addLayout(statusRow);
    p.time = new QLabel(p.timerArea);
    p.time->setObjectName(QStringLiteral("_TimerDisplay"));
    _createTextStyle(52, std::nullopt, 800)
        .withFamily(QLatin1String(jetBrainsMonoFamily))
        .withLetterSpacing(-1)
        .withHeight(1.1)
        .apply(p.time);
    p.time->setAlignment(Qt::AlignCenter);
    timerColumn->addWidget(p.time, 0, Qt::AlignHCenter);
    p.subtitle = label(QString(), 13, 400, whiteAt(0.55), p.timerArea);
    p.subtitle->setObjectName(QStringLiteral("subtitle"));
    p.subtitle->setAlignment(Qt::AlignCenter);
    timerColumn->addWidget(p.subtitle);
    timerColumn->addSpacing(12);
    p.panel = new LatestScreenshotPanel(p.timerArea);
    timerColumn->addWidget(p.panel);
    timerColumn->addStretch(1);
    p.noProjects = new NoProjectsNote(p.timerArea);
    timerColumn->addWidget(p.noProjects);
    p.error = label(QString(), 12, 500, stopColor, p.timerArea);
    p.error->setObjectName(QStringLiteral("trackerError"));
    p.error->setAlignment(Qt::AlignCenter);
    p.error->setWordWrap(true);
    p.error->hide();
    timerColumn->addWidget(p.error);

    p.idleControls = new QWidget(p.timerArea);
    auto *idleRow = new QHBoxLayout(p.idleControls);
    idleRow->setContentsMargins(0, 0, 0, 0);
    p.start = makeButton(
        QCoreApplication::translate("velmora::TrackerScreen", "Start Timer"),
        glyphIcon(Glyph::play, Qt::white), ButtonLook{}, [this] { spawn(startTracking()); }, p.idleControls);
    p.start->setObjectName(QStringLiteral("startTimer"));
    idleRow->addWidget(p.start);
    timerColumn->addWidget(p.idleControls);

    p.runningControls = new QWidget(p.timerArea);
    auto *runningRow = new QHBoxLayout(p.runningControls);
    runningRow->setContentsMargins(0, 0, 0, 0);
    runningRow->setSpacing(10);
    ButtonLook pauseLook;
    pauseLook.fill = whiteAt(0.04);
    pauseLook.border = whiteAt(0.18);
    p.pauseOrResume = makeButton(
        QCoreApplication::translate("velmora::TrackerScreen", "Pause"), glyphIcon(Glyph::pause, Qt::white),
        pauseLook, [this] { spawn(m_tracker.pause()); }, p.runningControls);
    p.pauseOrResume->setObjectName(QStringLiteral("pauseTimer"));
    ButtonLook resumeLook;
    resumeLook.fill = goColor;
    p.resume = makeButton(
        QCoreApplication::translate("velmora::TrackerScreen", "Resume"), glyphIcon(Glyph::play, Qt::white),
        resumeLook, [this] { spawn(m_tracker.resume()); }, p.runningControls);
    p.resume->setObjectName(QStringLiteral("resumeTimer"));
    ButtonLook endLook;
    endLook.fill = QColor(0xED, 0x45, 0x45, 30);
    endLook.border = stopColor;
    endLook.width = 48;
    auto *end = makeButton(
        QString(), glyphIcon(Glyph::stop, stopColor), endLook, [this] { spawn(m_tracker.end()); },
        p.runningControls);
    end->setObjectName(QStringLiteral("_EndButton"));
    end->setAccessibleName(QCoreApplication::translate("velmora::TrackerScreen", "End session"));
    end->setToolTip(QCoreApplication::translate("velmora::TrackerScreen", "End session"));
    runningRow->addWidget(p.pauseOrResume, 1);
    runningRow->addWidget(p.resume, 1);
    runningRow->addWidget(end);
    timerColumn->addWidget(p.runningControls);
    p.main->addWidget(p.timerArea);

    p.completed = new CompletedView(m_tracker, m_user, p.main);
    p.completed->setContentsMargins(inset, 12, inset, 16);
    p.main->addWidget(p.completed);
    column->addWidget(p.main, 1);

    // Footer.
    column->addWidget(rule(this));
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setFixedHeight(80);
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->setSpacing(0);
    footerRow->addWidget(
        statCell(QCoreApplication::translate("velmora::TrackerScreen", "Today"), &p.todayValue, footer), 1);
    footerRow->addWidget(rule(footer, true));
    footerRow->addWidget(
        statCell(QCoreApplication::translate("velmora::TrackerScreen", "Screenshots"), &p.shotsValue, footer),
        1);
    p.todayValue->setObjectName(QStringLiteral("todayValue"));
    p.shotsValue->setObjectName(QStringLiteral("screenshotsValue"));
    column->addWidget(footer);

    // A refused start says why for a few seconds under the controls.
    p.errorTimer.setSingleShot(true);
    p.errorTimer.setInterval(5000);
    connect(&p.errorTimer, &QTimer::timeout, this, [this] { m_parts->error->hide(); });

    connect(&m_tracker, &TrackerProvider::changed, this, &TrackerScreen::refresh);
    connect(&m_sync, &SyncManager::changed, this, &TrackerScreen::refresh);
    refresh();
}

TrackerScreen::~TrackerScreen() {
    // The rest of the application uses the smaller window.
    if (WindowManager *windows = windowManager())
        spawn(_applyWindowSize(*windows, removedSize));
}

WindowManager *TrackerScreen::windowManager() const {
    return m_windows;
}

QCoro::Task<> TrackerScreen::startTracking() {
    QPointer<TrackerScreen> self(this);
    co_await m_tracker.start();
    if (!self || m_tracker.state() != ViewState::Error || m_tracker.status() != TimerStatus::idle)
        co_return;
    // Why the start was refused, under the controls for a few seconds.
    m_parts->error->setText(m_tracker.errorMessage());
    m_parts->error->show();
    m_parts->errorTimer.start();
}

QCoro::Task<> TrackerScreen::_applyWindowSize(WindowManager &windows, QSize size) {
    co_await windows.setResizable(true);
    co_await windows.setMinimumSize(QSize(size.width(), 100));
    co_await windows.setMaximumSize(QSize(size.width(), 4000));
    co_await windows.setSize(size);
    co_await windows.setMinimumSize(size);
    co_await windows.setMaximumSize(size);
    co_await windows.setResizable(false);
}

QString TrackerScreen::_subtitleFor(const TrackerProvider &tracker) {
    switch (tracker.status()) {
    case TimerStatus::idle:
        return QCoreApplication::translate("velmora::TrackerScreen", "Start your session");
    case TimerStatus::active:
        return tracker.formattedStartedAt().value_or(
            QCoreApplication::translate("velmora::TrackerScreen", "Tracking session"));
    case TimerStatus::paused:
        return QCoreApplication::translate("velmora::TrackerScreen", "Timer paused");
    case TimerStatus::completed:
        return QString();
    }
    return QString();
}

void TrackerScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_firstFrameDone)
        return;
    m_firstFrameDone = true;
    // After the first frame is on screen.
    QTimer::singleShot(0, this, &TrackerScreen::onFirstFrame);
}

void TrackerScreen::onFirstFrame() {
    if (WindowManager *windows = windowManager())
        spawn(_applyWindowSize(*windows, shownSize));
    spawn(m_tracker.fetchProjects());
    spawn(m_tracker.maybeSyncOffline());
}

void TrackerScreen::openSettings() {
    emit settingsRequested();
}

void TrackerScreen::refresh() {
    Parts &p = *m_parts;
    const TimerStatus status = m_tracker.status();
    const bool statusChanged = p.shownStatus != status;
    const bool wasIdleOrDone =
        !p.shownStatus || *p.shownStatus == TimerStatus::idle || *p.shownStatus == TimerStatus::completed;
    p.shownStatus = status;

    p.picker->refresh();
    p.syncBanner->setVisible(m_sync.isSyncing());
    if (m_sync.isSyncing())
        p.syncBanner->refresh();
    p.localBanner->setVisible(
        m_tracker.offlineSession().has_value() &&
        (m_tracker.status() == TimerStatus::active || m_tracker.status() == TimerStatus::paused));
    p.unendedBanner->setVisible(m_tracker.hasUnendedSession());
    p.unendedBanner->refresh();
    p.autoPauseBanner->refresh();
    p.signInBanner->setVisible(m_tracker.needsSignIn());

    if (status == TimerStatus::completed) {
        p.completed->refresh();
        p.main->setCurrentWidget(p.completed);
    } else {
        p.main->setCurrentWidget(p.timerArea);
    }

    // The refresh runs every second while a session runs; what follows from the status alone is
    // drawn when the status changes.
    if (statusChanged) {
        const StatusLook look = statusLook(status);
        QPixmap dot(16, 16);
        dot.setDevicePixelRatio(2.0);
        dot.fill(Qt::transparent);
        {
            QPainter painter(&dot);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(look.circle);
            painter.drawEllipse(QRectF(0, 0, 8, 8));
        }
        p.statusDot->setPixmap(dot);
        p.statusText->setText(look.text);
        setColour(p.statusText, look.textColour);
        setColour(p.time, timeColour(status));
    }
    setTickingText(p.time, m_tracker.formattedElapsed());
    p.subtitle->setText(_subtitleFor(m_tracker));

    const bool running = status == TimerStatus::active || status == TimerStatus::paused;
    if (running && statusChanged && wasIdleOrDone)
        p.panel->reset(); // shown anew, expanded
    p.panel->setVisible(running);
    if (running) {
        QString labelText = QStringLiteral("—");
        if (status == TimerStatus::active)
            labelText = m_tracker.formattedLastScreenshot().value_or(QStringLiteral("—"));
        p.panel->show(labelText, m_tracker.latestScreenshot());
    }

    p.noProjects->setVisible(status == TimerStatus::idle && m_tracker.projectsLoaded() &&
                             !m_tracker.hasProjects());

    p.idleControls->setVisible(status == TimerStatus::idle);
    p.start->setLoading(m_tracker.isStarting());
    p.start->setDisabled(!m_tracker.selectedProject().has_value());
    p.runningControls->setVisible(running);
    p.pauseOrResume->setVisible(status == TimerStatus::active);
    p.resume->setVisible(status == TimerStatus::paused);

    if (status != TimerStatus::idle)
        p.error->hide();

    setTickingText(p.todayValue, m_tracker.formattedTodayTotal());
    setTickingText(p.shotsValue, QString::number(m_tracker.screenshots().size()));
    // What a screen reader says: the values, not only what they are. Set when they change only:
    // each new name is announced.
    setAccessibleNameIfChanged(p.time, tr("Elapsed time: %1").arg(p.time->text()));
    setAccessibleNameIfChanged(p.todayValue, tr("Today: %1").arg(p.todayValue->text()));
    setAccessibleNameIfChanged(p.shotsValue, tr("Screenshots: %1").arg(p.shotsValue->text()));
}

} // namespace velmora
