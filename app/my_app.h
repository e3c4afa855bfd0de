#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "velmora_app_export.h"

class QVBoxLayout;

namespace velmora {

// The root view: the application's theme, and the page that is showing.
class VELMORA_APP_EXPORT MyApp : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *title = "Velmora Desktop";
    static const QColor pageColour;

    explicit MyApp(QWidget *parent = nullptr);

    // Shows a page; without one the view holds an empty box.
    void setPage(QWidget *page);
    QWidget *page() const { return m_page; }

    // Runs once, right after the view was first shown and painted; in registration order.
    void addPostFrameCallback(std::function<void()> callback);

    // The application's one theme: dark, with the page colour as background.
    static QPalette themePalette();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_page;
    std::vector<std::function<void()>> m_postFrame;
    bool m_firstFrameDone = false;
};

} // namespace velmora
