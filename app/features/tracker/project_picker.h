#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

#include "core/api/models/project_model.h"
#include "velmora_app_export.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

namespace velmora {

class TrackerProvider;

// The box under "ACTIVE PROJECT": the project the next session is tracked on, and when opened a
// searchable list of the user's projects.
class VELMORA_APP_EXPORT ProjectSelector : public QWidget {
    Q_OBJECT
public:
    explicit ProjectSelector(TrackerProvider &tracker, QWidget *parent = nullptr);

    bool isOpen() const { return m_open; }
    void _toggle();
    void _select(const Project &project);
    // Redraws from the tracker's values.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setOpen(bool open);
    void resetSearch();

    // What one tile of the open list shows. The tracker announces a change every second while a
    // session runs; the tiles are made anew only when what they show changed, so the one with the
    // focus or under the pointer keeps it.
    struct TileContent {
        Project project;
        bool selected = false;
        bool operator==(const TileContent &other) const;
    };
    std::vector<TileContent> m_tilesShown;

    TrackerProvider &m_tracker;
    bool m_open = false;
    QWidget *m_box;
    QLabel *m_name;
    // The selected project's name as last drawn (none: no project), once drawn at all.
    std::optional<std::optional<QString>> m_nameShown;
    QLabel *m_chevron;
    QVariantAnimation *m_turn;
    QWidget *m_panel;
    QLineEdit *m_search;
    QWidget *m_spinner;
    QLabel *m_message;
    QScrollArea *m_list;
    QWidget *m_tiles;
    QVBoxLayout *m_tileLayout;
};

// "No projects assigned": shown above the controls when the user has no project to track on.
class VELMORA_APP_EXPORT NoProjectsNote : public QWidget {
    Q_OBJECT
public:
    explicit NoProjectsNote(QWidget *parent = nullptr);
};

} // namespace velmora
