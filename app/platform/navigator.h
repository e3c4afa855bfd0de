#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "velmora_app_export.h"

class QLabel;
class QVariantAnimation;

namespace velmora {

class ProviderList;

// How a page comes in (and, when it is taken off again with back(), how it leaves).
enum class Transition { none, slideFromRight, slideFromLeft, slideFromBottom, fade };

// The application's stack of pages. The top page is the one on screen; pages below it stay alive
// (hidden) until they are removed. Each route is named "/" followed by its page's class name
// ("/SettingsScreen"). Every page is shown through the page builder, which wraps it (by default:
// in a TabletFrame inside the DesktopMenuBar that declares the application menu).
//
// The navigator owns its pages. A removed page leaves the stack at once (isMounted() turns false
// and routeRemoved() is emitted), stays on screen while it animates out, and is then deleted:
// its destructor is where it releases what it holds. Work that finishes after a page was
// removed must check isMounted() before it navigates or shows anything.
//
// It also shows the snack bar: one short message at the bottom of the window.
class VELMORA_APP_EXPORT Navigator : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultTransitionMs = 280;
    static constexpr int snackBarMs = 4000;
    // Wraps a page for display; the wrapper owns the page.
    using PageBuilder = std::function<QWidget *(QWidget *page)>;

    explicit Navigator(ProviderList &providers, QWidget *parent = nullptr);
    ~Navigator() override;

    // The navigator a widget is shown in, or null.
    static Navigator *of(const QWidget *widget);
    // True while the page is on its navigator's stack.
    static bool isMounted(const QWidget *page);
    // "/" and the class name without its namespace.
    static QString routeNameOf(const QWidget *page);

    // The view models the pages read.
    ProviderList &providers() const { return m_providers; }

    void setPageBuilder(PageBuilder builder);
    // 0 makes every change of page take effect at once.
    void setTransitionDuration(int milliseconds) { m_durationMs = qMax(0, milliseconds); }
    int transitionDuration() const { return m_durationMs; }

    // Puts a page on top.
    void push(QWidget *page, Transition transition = Transition::slideFromRight);
    // Puts a page in place of the top one.
    void replace(QWidget *page, Transition transition = Transition::slideFromRight);
    // Makes a page the only one.
    void replaceAll(QWidget *page, Transition transition = Transition::slideFromRight);
    // Takes the top page off, back to the one below; false (and nothing happens) when the top
    // page is the only one.
    bool back();
    bool canGoBack() const { return m_routes.size() > 1; }

    int depth() const { return int(m_routes.size()); }
    bool contains(const QWidget *page) const;
    QWidget *currentPage() const;
    // The page builder's wrapper around the current page.
    QWidget *currentWrapper() const;
    QString currentRouteName() const;
    QStringList routeNames() const;

    // Shows a message at the bottom for a few seconds, in place of any message already shown.
    void showSnackBar(const QString &text);
    // The message on screen, empty when there is none.
    QString snackBarText() const;
    void hideSnackBar();

    bool isAnimating() const;
    // Brings every running animation inside the navigator (changes of page, and the pages' own
    // finite animations) to its end at once.
    void finishAnimations();

signals:
    // After every change of the stack.
    void routesChanged();
    // A page left the stack; it is deleted once it has animated out.
    void routeRemoved(QWidget *page);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Route {
        QPointer<QWidget> page;
        QPointer<QWidget> wrapper;
        QString name;
        Transition transition = Transition::none;
    };

    enum class Motion { in, out };

    Route makeRoute(QWidget *page, Transition transition);
    // Runs one change of page: `incoming` moves in (or the top moves out, for back()), and the
    // wrappers in `leaving` are deleted when it is over.
    void transit(QWidget *moving, Transition transition, Motion motion, QWidget *revealed,
                 std::vector<QPointer<QWidget>> leaving);
    void applyProgress(qreal t);
    void endTransition();
    void removed(std::vector<Route> routes, std::vector<QPointer<QWidget>> &leaving);
    void focusPage(QWidget *wrapper);
    void placeSnackBar();
    void logShownRoute();

    ProviderList &m_providers;
    PageBuilder m_builder;
    std::vector<Route> m_routes;
    int m_durationMs = defaultTransitionMs;

    // The change of page under way.
    QVariantAnimation *m_animation;
    QPointer<QWidget> m_moving;
    QPointer<QWidget> m_revealed;
    Transition m_transition = Transition::none;
    Motion m_motion = Motion::in;
    std::vector<QPointer<QWidget>> m_leaving;

    QLabel *m_snackBar;
    QTimer m_snackBarTimer;
};

} // namespace velmora
