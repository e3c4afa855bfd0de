#include "features/tracker/project_picker.h"

#include "features/tracker/tracker_look.h"
#include "features/tracker/tracker_provider.h"
#include "shared/icons.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QTransform>
#include <QVariantAnimation>
#include <nlohmann/json.hpp>

namespace velmora {

using namespace tracker_look;

namespace {

constexpr int chevronSize = 18;

// One project of the open list; a click picks it.
class ProjectTile : public QWidget {
public:
    ProjectTile(const Project &project, bool selected, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("_ProjectTile"));
        setAttribute(Qt::WA_StyledBackground);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(40);
        const QString name = project.name.value_or(QString()).isEmpty() ? QStringLiteral("—") : *project.name;
        setAccessibleName(name);
        setProperty("selected", selected);
        // The keyboard's focus shows as a ring.
        const QString focus =
            QStringLiteral(" #_ProjectTile:focus { border: 1px solid %1; border-radius: 6px; }")
                .arg(css(whiteAt(0.55)));
        setStyleSheet((selected
                           ? QStringLiteral("#_ProjectTile { background: %1; border-radius: 6px; }")
                                 .arg(css(whiteAt(0.06)))
                           : QStringLiteral("#_ProjectTile:hover { background: %1; border-radius: 6px; }")
                                 .arg(css(whiteAt(0.04)))) +
                      focus);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 12, 0);
        auto *text = label(QString(), 13, 500, whiteAt(1.0), this);
        text->setObjectName(QStringLiteral("projectName"));
        text->setText(fontMetrics().elidedText(name, Qt::ElideRight, 260));
        text->setToolTip(plainToolTip(name));
        row->addWidget(text, 1);
        if (selected) {
            auto *check = new QLabel(this);
            check->setObjectName(QStringLiteral("selectedCheck"));
            check->setPixmap(glyphPixmap(Glyph::check, liveColor, 16));
            row->addWidget(check);
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onTap();
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            m_onTap();
        else
            QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

bool ProjectSelector::TileContent::operator==(const TileContent &other) const {
    // Every field counts: a tile hands its project to the tracker when picked.
    return selected == other.selected && project.toJson() == other.project.toJson();
}

ProjectSelector::ProjectSelector(TrackerProvider &tracker, QWidget *parent)
    : QWidget(parent), m_tracker(tracker) {
    setObjectName(QStringLiteral("_ProjectSelector"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // The closed box.
    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("projectBox"));
    m_box->setAttribute(Qt::WA_StyledBackground);
    m_box->setFixedHeight(44);
    m_box->setCursor(Qt::PointingHandCursor);
    m_box->setFocusPolicy(Qt::StrongFocus);
    m_box->setAccessibleName(QCoreApplication::translate("velmora::ProjectSelector", "Choose project"));
    m_box->setStyleSheet(
        QStringLiteral("#projectBox { background: %1; border: 1px solid %2; border-radius: 10px; } "
                       "#projectBox:focus { border: 1px solid %3; }")
            .arg(css(whiteAt(0.05)), css(whiteAt(0.10)), css(whiteAt(0.55))));
    m_box->installEventFilter(this);
    auto *boxRow = new QHBoxLayout(m_box);
    boxRow->setContentsMargins(14, 0, 12, 0);
    m_name = label(QString(), 14, 600, whiteAt(1.0), m_box);
    m_name->setObjectName(QStringLiteral("selectedProjectName"));
    boxRow->addWidget(m_name, 1);
    m_chevron = new QLabel(m_box);
    m_chevron->setObjectName(QStringLiteral("chevron"));
    m_chevron->setFixedSize(chevronSize, chevronSize);
    boxRow->addWidget(m_chevron);
    column->addWidget(m_box);

    // Half a turn while open, animated.
    m_turn = new QVariantAnimation(this);
    m_turn->setDuration(150);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(180.0);
    const auto drawChevron = [this](const QVariant &angle) {
        const QPixmap base = glyphPixmap(Glyph::chevronDown, whiteAt(0.7), chevronSize);
        QPixmap turned(base.size());
        turned.setDevicePixelRatio(base.devicePixelRatio());
        turned.fill(Qt::transparent);
        QPainter p(&turned);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(chevronSize / 2.0, chevronSize / 2.0);
        p.rotate(angle.toDouble());
        p.translate(-chevronSize / 2.0, -chevronSize / 2.0);
        p.drawPixmap(0, 0, base);
        p.end();
        m_chevron->setPixmap(turned);
        m_chevron->setProperty("angle", angle);
    };
    connect(m_turn, &QVariantAnimation::valueChanged, this, drawChevron);
    drawChevron(0.0);

    // The open panel.
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("_ProjectPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(
        QStringLiteral("#_ProjectPanel { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(css(QColor(0x22, 0x22, 0x33)), css(whiteAt(0.10))));
    auto *panelColumn = new QVBoxLayout(m_panel);
    panelColumn->setContentsMargins(6, 0, 6, 6);
    panelColumn->setSpacing(4);
    auto *searchRow = new QWidget(m_panel);
    searchRow->setFixedHeight(44);
    auto *searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(8, 0, 8, 0);
    auto *searchIcon = new QLabel(searchRow);
    searchIcon->setPixmap(glyphPixmap(Glyph::search, whiteAt(0.5), 16));
    searchLayout->addWidget(searchIcon);
    m_search = new QLineEdit(searchRow);
    m_search->setObjectName(QStringLiteral("projectSearch"));
    m_search->setAccessibleName(QCoreApplication::translate("velmora::ProjectSelector", "Search projects"));
    m_search->setPlaceholderText(QCoreApplication::translate("velmora::ProjectSelector", "Search projects"));
    m_search->setFrame(false);
    txStyle13().apply(m_search);
    m_search->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: white; border: none; }"));
    connect(m_search, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_tracker.searchProjects(text); });
    searchLayout->addWidget(m_search, 1);
    panelColumn->addWidget(searchRow);

    auto *spinner = new QProgressBar(m_panel);
    spinner->setObjectName(QStringLiteral("projectsLoading"));
    spinner->setAccessibleName(QCoreApplication::translate("velmora::ProjectSelector", "Loading projects"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedHeight(3);
    m_spinner = spinner;
    panelColumn->addWidget(m_spinner);
    m_message = label(QString(), 12, 400, whiteAt(0.5), m_panel);
    m_message->setObjectName(QStringLiteral("projectsMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setMinimumHeight(36);
    panelColumn->addWidget(m_message);
    m_list = new QScrollArea(m_panel);
    m_list->setObjectName(QStringLiteral("projectList"));
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMaximumHeight(220);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from the search field straight to the projects; the list follows the focus.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_tiles = new QWidget();
    m_tileLayout = new QVBoxLayout(m_tiles);
    m_tileLayout->setContentsMargins(0, 0, 0, 0);
    m_tileLayout->setSpacing(2);
    m_list->setWidget(m_tiles);
    panelColumn->addWidget(m_list);
    column->addWidget(m_panel);
    m_panel->hide();

    refresh();
}

bool ProjectSelector::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_box) {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && m_box->rect().contains(mouse->position().toPoint())) {
                _toggle();
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                _toggle();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ProjectSelector::setOpen(bool open) {
    m_open = open;
    m_turn->stop();
    m_turn->setDirection(open ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    m_turn->start();
    m_panel->setVisible(open);
    if (open)
        m_search->setFocus();
    refresh();
}

void ProjectSelector::resetSearch() {
    m_search->clear();
    m_tracker.searchProjects(QString());
}

void ProjectSelector::_toggle() {
    setOpen(!m_open);
    if (!m_open)
        resetSearch();
}

void ProjectSelector::_select(const Project &project) {
    m_tracker.selectProject(project);
    setOpen(false);
    resetSearch();
}

void ProjectSelector::refresh() {
    const auto &selected = m_tracker.selectedProject();
    const QString name = selected ? selected->name.value_or(QString()) : QString();
    // Called every second while a session runs: only what changed is set, so nothing is
    // announced or redrawn for nothing.
    const QString toolTip = selected ? plainToolTip(name) : QString();
    if (m_name->toolTip() != toolTip)
        m_name->setToolTip(toolTip);
    const std::optional<QString> shown = selected ? std::optional<QString>(name) : std::nullopt;
    if (!m_nameShown || *m_nameShown != shown) {
        m_nameShown = shown;
        if (selected) {
            m_name->setText(m_name->fontMetrics().elidedText(name, Qt::ElideRight, 250));
            setColour(m_name, whiteAt(1.0));
        } else {
            m_name->setText(QCoreApplication::translate("velmora::ProjectSelector", "No project selected"));
            setColour(m_name, whiteAt(0.55));
        }
    }
    const QString description =
        selected ? name : QCoreApplication::translate("velmora::ProjectSelector", "No project selected");
    if (m_box->accessibleDescription() != description)
        m_box->setAccessibleDescription(description);
    if (!m_open)
        return;

    const bool loading = m_tracker.isLoadingProjects();
    const auto error = m_tracker.projectsError();
    const std::vector<Project> projects =
        loading || error ? std::vector<Project>{} : m_tracker.filteredProjects();
    m_spinner->setVisible(loading);
    m_message->setVisible(!loading && (error || projects.empty()));
    m_message->setText(error ? *error
                             : QCoreApplication::translate("velmora::ProjectSelector", "No projects found"));
    m_list->setVisible(!projects.empty());

    std::vector<TileContent> tiles;
    tiles.reserve(projects.size());
    for (const Project &project : projects)
        tiles.push_back({project, selected && selected->id == project.id});
    if (tiles == m_tilesShown && m_tileLayout->count() > 0)
        return;
    m_tilesShown = tiles;
    while (QLayoutItem *item = m_tileLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Tab goes from the search field through the projects in their order.
    QWidget *previous = m_search;
    for (std::size_t index = 0; index < projects.size(); ++index) {
        const Project &project = projects[index];
        auto *tile = new ProjectTile(
            project, tiles[index].selected, [this, project] { _select(project); }, m_tiles);
        m_tileLayout->addWidget(tile);
        QWidget::setTabOrder(previous, tile);
        previous = tile;
    }
    m_tileLayout->addStretch(1);
}

NoProjectsNote::NoProjectsNote(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("_NoProjectsNote"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#_NoProjectsNote { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(css(QColor(0xF5, 0x9E, 0x31, 20)), css(QColor(0xF5, 0x9E, 0x31, 60))));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto *icon = new QLabel(this);
    icon->setPixmap(glyphPixmap(Glyph::info, attentionColor, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(label(QCoreApplication::translate("velmora::ProjectSelector", "No projects assigned"),
                           13, 600, whiteAt(1.0), this));
    auto *body = label(QCoreApplication::translate(
                           "velmora::ProjectSelector",
                           "Contact your admin to be assigned a project before you can start tracking."),
                       12, 400, whiteAt(0.6), this);
    body->setWordWrap(true);
    texts->addWidget(body);
    row->addLayout(texts, 1);
}

} // namespace velmora
