#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "velmora_app_export.h"

namespace velmora {

class Navigator;
class ProviderList;

// The root view: the application's theme and the navigator, whose first page is the splash.
class VELMORA_APP_EXPORT MyApp : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *title = "Velmora Desktop";
    static const QColor pageColour;

    explicit MyApp(ProviderList &providers, QWidget *parent = nullptr);

    Navigator *navigator() const { return m_navigator; }
    // The page on top of the navigator.
    QWidget *page() const;

    // Runs once, right after the view was first shown and painted; in registration order, and
    // before the first page's own after-first-frame work.
    void addPostFrameCallback(std::function<void()> callback);

    // The application's one theme: dark, with the page colour as background.
    static QPalette themePalette();

protected:
    void showEvent(QShowEvent *event) override;

private:
    Navigator *m_navigator;
    std::vector<std::function<void()>> m_postFrame;
    bool m_firstFrameDone = false;
};

} // namespace velmora
