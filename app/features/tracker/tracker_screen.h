#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "velmora_app_export.h"

namespace velmora {

class ProviderList;
class SyncManager;
class TrackerProvider;
class UserProvider;
class WindowManager;

// The screen the user looks at all day: the project picker, the timer and its controls, the
// latest screenshot and the day's numbers. It holds no tracking state; it redraws whenever the
// tracker or the sync manager changes.
class VELMORA_APP_EXPORT TrackerScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize shownSize{360, 700};
    static constexpr QSize removedSize{360, 600};

    // `windows` is the application window's manager; without one the window keeps its size.
    explicit TrackerScreen(ProviderList &providers, QWidget *parent = nullptr,
                           WindowManager *windows = nullptr);
    ~TrackerScreen() override;

    // Fixes the window at `size`: resizable only for the moment it takes to change it.
    static QCoro::Task<> _applyWindowSize(WindowManager &windows, QSize size);
    static QString _subtitleFor(const TrackerProvider &tracker);

signals:
    // The gear: the settings screen should slide in from the right.
    void settingsRequested();
    // "Sign in again": the sign-in screen should come up, the session going on behind it.
    void signInRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void onFirstFrame();
    void openSettings();
    QCoro::Task<> startTracking();
    WindowManager *windowManager() const;

    struct Parts;
    TrackerProvider &m_tracker;
    SyncManager &m_sync;
    UserProvider *m_user;
    WindowManager *m_windows;
    std::unique_ptr<Parts> m_parts;
    bool m_firstFrameDone = false;
};

} // namespace velmora
