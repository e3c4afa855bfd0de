#include "components/custom_button.h"
#include "platform/navigator.h"
#include "platform/page_view.h"
#include "platform/provider_list.h"
#include "shared/desktop_menu_bar.h"
#include "shared/tablet_frame.h"

#include <QAction>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace velmora;

// Plain pages whose class names become route names.
class PageA : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};
class PageB : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};
class PageWithButtons : public QWidget {
    Q_OBJECT
public:
    explicit PageWithButtons(QWidget *parent = nullptr) : QWidget(parent) {
        auto *column = new QVBoxLayout(this);
        CustomButtonSettings first;
        first.label = QStringLiteral("First");
        first.action = [this] {
            ++firstPresses;
        };
        column->addWidget(new CustomButton(std::move(first), this));
        CustomButtonSettings second;
        second.label = QStringLiteral("Second");
        second.action = [this] {
            ++secondPresses;
        };
        column->addWidget(new CustomButton(std::move(second), this));
    }
    int firstPresses = 0;
    int secondPresses = 0;
};

Q_DECLARE_METATYPE(velmora::Transition)

class TestNavigator : public QObject {
    Q_OBJECT

    ProviderList providers;
    std::unique_ptr<QWidget> window;
    Navigator *navigator = nullptr;

    QWidget *wrapperOf(QWidget *page) const {
        for (QWidget *w = page; w; w = w->parentWidget()) {
            if (w->parentWidget() == navigator)
                return w;
        }
        return nullptr;
    }

private slots:
    void init() {
        window = std::make_unique<QWidget>();
        window->resize(360, 600);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(providers, window.get());
        layout->addWidget(navigator);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() { window.reset(); }

    void everyPageIsFramedAndWrappedByTheMenuDeclaration() {
        auto *page = new PageA();
        navigator->push(page, Transition::none);
        auto *frame = qobject_cast<TabletFrame *>(page->parentWidget());
        QVERIFY(frame);
        QCOMPARE(frame->child(), page);
        auto *wrapper = qobject_cast<DesktopMenuBar *>(frame->parentWidget());
        QVERIFY(wrapper);
        QCOMPARE(navigator->currentWrapper(), wrapper);
        QCOMPARE(Navigator::of(page), navigator);
        QCOMPARE(Navigator::of(window.get()), nullptr);
    }

    void stackOperationsKeepNamesAndDeleteRemovedPages() {
        QSignalSpy removed(navigator, &Navigator::routeRemoved);
        QPointer<QWidget> a = new PageA();
        navigator->push(a, Transition::none);
        QPointer<QWidget> b = new PageB();
        navigator->push(b);
        QCOMPARE(navigator->routeNames(), QStringList({"/PageA", "/PageB"}));
        QCOMPARE(navigator->currentRouteName(), QString("/PageB"));
        navigator->finishAnimations();
        QVERIFY(!wrapperOf(a)->isVisible()); // covered pages stay alive, hidden
        QVERIFY(wrapperOf(b)->isVisible());

        QVERIFY(navigator->back());
        QCOMPARE(navigator->routeNames(), QStringList({"/PageA"}));
        QVERIFY(!Navigator::isMounted(b)); // off the stack at once, while it still animates out
        QCOMPARE(removed.count(), 1);
        navigator->finishAnimations();
        QTRY_VERIFY(b.isNull());
        QVERIFY(!navigator->back()); // the last page stays
        QVERIFY(wrapperOf(a)->isVisible());

        QPointer<QWidget> replacement = new PageB();
        navigator->replace(replacement);
        QCOMPARE(navigator->routeNames(), QStringList({"/PageB"}));
        navigator->finishAnimations();
        QTRY_VERIFY(a.isNull());

        navigator->push(new PageA());
        QPointer<QWidget> only = new PageA();
        navigator->replaceAll(only, Transition::fade);
        QCOMPARE(navigator->routeNames(), QStringList({"/PageA"}));
        QCOMPARE(navigator->currentPage(), only.data());
        navigator->finishAnimations();
        QTRY_VERIFY(replacement.isNull());
        QCOMPARE(removed.count(), 4);
    }

    void transitionsMoveThePageInAndBackOut_data() {
        QTest::addColumn<Transition>("transition");
        QTest::addColumn<int>("dx"); // where the page starts, in widths
        QTest::addColumn<int>("dy");
        QTest::addColumn<bool>("fades");
        QTest::newRow("from right") << Transition::slideFromRight << 1 << 0 << false;
        QTest::newRow("from left") << Transition::slideFromLeft << -1 << 0 << false;
        QTest::newRow("from bottom") << Transition::slideFromBottom << 0 << 1 << false;
        QTest::newRow("fade") << Transition::fade << 0 << 0 << true;
    }

    void transitionsMoveThePageInAndBackOut() {
        QFETCH(Transition, transition);
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(bool, fades);
        navigator->push(new PageA(), Transition::none);
        auto *page = new PageB();
        navigator->push(page, transition);
        QPointer<QWidget> wrapper = wrapperOf(page);
        QVERIFY(navigator->isAnimating());
        // At the start the page is off screen on its side (or transparent), the one below shows.
        QCOMPARE(wrapper->pos(), QPoint(dx * navigator->width(), dy * navigator->height()));
        QCOMPARE(qobject_cast<QGraphicsOpacityEffect *>(wrapper->graphicsEffect()) != nullptr, fades);
        navigator->finishAnimations();
        QVERIFY(!navigator->isAnimating());
        QCOMPARE(wrapper->geometry(), navigator->rect());
        QVERIFY(!wrapper->graphicsEffect());

        // Back takes it out the way it came, over the page below.
        QVERIFY(navigator->back());
        QVERIFY(navigator->isAnimating());
        QVERIFY(wrapper->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!navigator->isAnimating(), 2000); // runs to its end by itself too
        QTRY_VERIFY(wrapper.isNull());                             // and the page is gone with it
        QCOMPARE(navigator->currentRouteName(), QString("/PageA"));
    }

    void aNewChangeOfPageEndsTheRunningOne() {
        navigator->push(new PageA(), Transition::none);
        navigator->push(new PageB(), Transition::slideFromBottom);
        QVERIFY(navigator->isAnimating());
        auto *third = new PageA();
        navigator->push(third, Transition::slideFromRight);
        navigator->finishAnimations();
        QCOMPARE(navigator->routeNames(), QStringList({"/PageA", "/PageB", "/PageA"}));
        QCOMPARE(wrapperOf(third)->geometry(), navigator->rect());
    }

    void keyboardReachesTheNewPageAndEnterPresses() {
        auto *page = new PageWithButtons();
        navigator->push(page, Transition::none);
        QApplication::setActiveWindow(window.get());
        auto buttons = page->findChildren<CustomButton *>();
        QCOMPARE(buttons.size(), 2);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(buttons.at(0)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(page->firstPresses, 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(buttons.at(1)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        QCOMPARE(page->secondPresses, 1);
    }

    void snackBarShowsTheLatestMessageAtTheBottom() {
        navigator->push(new PageA(), Transition::none);
        QCOMPARE(navigator->snackBarText(), QString());
        navigator->showSnackBar(QStringLiteral("First"));
        navigator->showSnackBar(QStringLiteral("Sign-in timed out"));
        QCOMPARE(navigator->snackBarText(), QString("Sign-in timed out"));
        auto *bar = navigator->findChild<QLabel *>(QStringLiteral("snackBar"));
        QVERIFY(bar && bar->isVisible());
        QVERIFY(bar->geometry().bottom() > navigator->height() - 20);
        // It stays over the pages when they change.
        navigator->push(new PageB(), Transition::none);
        QCOMPARE(navigator->snackBarText(), QString("Sign-in timed out"));
        QVERIFY(navigator->childAt(bar->geometry().center()) == bar);
        navigator->hideSnackBar();
        QCOMPARE(navigator->snackBarText(), QString());
    }

    void applicationMenuIsMadeOncePerWindow() {
        navigator->push(new PageA(), Transition::none);
        navigator->push(new PageB(), Transition::none);
        navigator->replace(new PageA(), Transition::none);
        navigator->replaceAll(new PageB(), Transition::none);
        QMenuBar *bar = DesktopMenuBar::menuBarOf(window.get());
        QVERIFY(bar);
        QCOMPARE(window->findChildren<QMenuBar *>().size(), 1);
        int velmoraMenus = 0;
        for (QAction *action : bar->actions())
            velmoraMenus += action->text() == QLatin1String("Velmora") ? 1 : 0;
        QCOMPARE(velmoraMenus, 1);

        QMenu *menu = DesktopMenuBar::applicationMenu(window.get());
        QStringList items;
        for (QAction *action : menu->actions())
            items << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(items,
                 QStringList({"About Velmora", "-", "Settings…", "-", "Hide Velmora", "-", "Quit Velmora"}));
        QCOMPARE(DesktopMenuBar::action(window.get(), "settingsAction")->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::Key_Comma));
        QCOMPARE(DesktopMenuBar::action(window.get(), "quitAction")->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::Key_Q));
        QCOMPARE(DesktopMenuBar::action(window.get(), "aboutAction")->menuRole(), QAction::AboutRole);
    }

    void pageViewFollowsDragsAndArrowKeys() {
        PageView view;
        view.resize(300, 200);
        for (int i = 0; i < 3; ++i)
            view.addPage(new QWidget());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy changed(&view, &PageView::pageChanged);

        // A third of a page to the left moves on to the next page.
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(250, 100));
        QTest::mouseMove(&view, QPoint(150, 100));
        QCOMPARE(view.position(), 1.0 / 3.0);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(150, 100));
        QTRY_VERIFY(!view.isAnimating());
        QCOMPARE(view.currentIndex(), 1);
        QCOMPARE(changed.count(), 1);

        // A short drag springs back.
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(&view, QPoint(130, 100));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(130, 100));
        QTRY_VERIFY(!view.isAnimating());
        QCOMPARE(view.currentIndex(), 1);
        QCOMPARE(view.position(), 1.0);

        QTest::keyClick(&view, Qt::Key_Right);
        QTRY_COMPARE(view.currentIndex(), 2);
        QTest::keyClick(&view, Qt::Key_Right); // no page beyond the last
        QTRY_VERIFY(!view.isAnimating());
        QCOMPARE(view.currentIndex(), 2);
        QTest::keyClick(&view, Qt::Key_Left);
        QTRY_VERIFY(!view.isAnimating());
        QCOMPARE(view.currentIndex(), 1);
        QVERIFY(view.page(1)->isVisible());
        QVERIFY(!view.page(0)->isVisible() && !view.page(2)->isVisible());
    }
};

QTEST_MAIN(TestNavigator)
#include "tst_navigator.moc"
