#include "shared/app_colors.h"
#include "shared/custom_on_tap.h"
#include "shared/haptic_feedback.h"
#include "shared/responsive_state.h"
#include "shared/size_config.h"
#include "shared/tablet_frame.h"
#include "shared/text_styles.h"

#include <QAccessible>
#include <QFontInfo>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

using namespace velmora;

using StyleGetter = const TextStyle &(*)();
Q_DECLARE_METATYPE(StyleGetter)
Q_DECLARE_METATYPE(ViewState)

class TestSharedLook : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installFontFamilies(); }

    void namedTextStyles_data() {
        QTest::addColumn<StyleGetter>("style");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("weight");   // 0: inherited
        QTest::addColumn<QColor>("color"); // invalid: inherited
        const QColor inherited;
        const QColor white(Qt::white);
        QTest::newRow("txStyle10") << StyleGetter(&txStyle10) << 10 << 0 << inherited;
        QTest::newRow("txStyle10Bold") << StyleGetter(&txStyle10Bold) << 10 << 700 << inherited;
        QTest::newRow("txStyle10Boldwt") << StyleGetter(&txStyle10Boldwt) << 10 << 700 << white;
        QTest::newRow("txStyle11") << StyleGetter(&txStyle11) << 11 << 0 << inherited;
        QTest::newRow("txStyle12") << StyleGetter(&txStyle12) << 12 << 0 << inherited;
        QTest::newRow("txStyle13") << StyleGetter(&txStyle13) << 13 << 0 << inherited;
        QTest::newRow("txStyle13Boldwt") << StyleGetter(&txStyle13Boldwt) << 13 << 700 << white;
        QTest::newRow("txStyle14") << StyleGetter(&txStyle14) << 14 << 0 << inherited;
        QTest::newRow("txStyle14wt") << StyleGetter(&txStyle14wt) << 14 << 0 << white;
        QTest::newRow("txStyle14Boldwt") << StyleGetter(&txStyle14Boldwt) << 14 << 700 << white;
        QTest::newRow("txStyle15Bold") << StyleGetter(&txStyle15Bold) << 15 << 700 << inherited;
        QTest::newRow("txStyle15Boldwt") << StyleGetter(&txStyle15Boldwt) << 15 << 700 << white;
        QTest::newRow("txStyle16") << StyleGetter(&txStyle16) << 16 << 0 << inherited;
        QTest::newRow("txStyle16Boldwt") << StyleGetter(&txStyle16Boldwt) << 16 << 700 << white;
        QTest::newRow("txStyle18Bold") << StyleGetter(&txStyle18Bold) << 18 << 700 << inherited;
        QTest::newRow("txStyle20Bold") << StyleGetter(&txStyle20Bold) << 20 << 700 << inherited;
        QTest::newRow("txStyle20Boldwt") << StyleGetter(&txStyle20Boldwt) << 20 << 700 << white;
    }

    void namedTextStyles() {
        QFETCH(StyleGetter, style);
        QFETCH(int, size);
        QFETCH(int, weight);
        QFETCH(QColor, color);
        const TextStyle &first = style();
        QCOMPARE(&style(), &first); // made once, then shared
        QCOMPARE(first.font().family(), QString("InterDisplay"));
        QCOMPARE(first.size(), size);
        QCOMPARE(first.height(), 1.6);
        QCOMPARE(first.weight().value_or(0), weight);
        QCOMPARE(first.color().value_or(QColor()), color);
        QCOMPARE(first, _createTextStyle(size, color.isValid() ? std::optional<QColor>(color) : std::nullopt,
                                         weight ? std::optional<int>(weight) : std::nullopt));
    }

    void styleInheritsWhatItDoesNotSet() {
        QWidget parent;
        QFont bold = parent.font();
        bold.setWeight(QFont::Bold);
        parent.setFont(bold);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::WindowText, stopColor);
        parent.setPalette(palette);

        auto *plain = new QLabel("inherits", &parent);
        txStyle14().apply(plain);
        QCOMPARE(plain->font().weight(), QFont::Bold);
        QCOMPARE(plain->font().pixelSize(), 14);
        QCOMPARE(plain->palette().color(QPalette::WindowText), stopColor);

        auto *white = new QLabel("sets", &parent);
        txStyle14wt().withWeight(400).apply(white);
        QCOMPARE(white->font().weight(), QFont::Normal);
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(white->palette().color(group, QPalette::WindowText), QColor(Qt::white));
    }

    void labelGetsTheLineBox() {
        QLabel label("Ready to track");
        const TextStyle style = txStyle14();
        style.apply(&label);
        QCOMPARE(style.lineBoxHeight(), 22); // 14 x 1.6, rounded
        QCOMPARE(label.sizeHint().height(), std::max(22, label.fontMetrics().height()));
        // A tighter line (the timer figures) never crops the glyphs.
        QLabel timer("00:00:00");
        style.withFamily(jetBrainsMonoFamily).withSize(52).withHeight(1.1).apply(&timer);
        QCOMPARE(timer.contentsMargins().top(), 0);
        QCOMPARE(timer.contentsMargins().bottom(), 0);
    }

    void familiesResolveToTheInstalledFonts_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("installed");
        QTest::newRow("InterDisplay") << QString(interDisplayFamily) << QString("Inter Display");
        QTest::newRow("JetBrainsMono") << QString(jetBrainsMonoFamily) << QString("JetBrains Mono");
    }

    void familiesResolveToTheInstalledFonts() {
        QFETCH(QString, family);
        QFETCH(QString, installed);
        QVERIFY(QFont::substitutes(family).contains(installed, Qt::CaseInsensitive));
        QFont font(family);
        font.setPixelSize(14);
        QCOMPARE(QFontInfo(font).family(), installed);
        font.setWeight(QFont::Bold);
        QCOMPARE(QFontInfo(font).family(), installed);
        QCOMPARE(QFontInfo(font).weight(), int(QFont::Bold));
        QCOMPARE(QFontInfo(txStyle20Boldwt().withFamily(family).font()).family(), installed);
    }

    void sizeConfigFollowsTheWindowWidth() {
        QWidget window;
        auto *inner = new QWidget(&window);
        window.resize(360, 600);
        SizeConfig::init(inner); // any widget of the window will do
        QCOMPARE(SizeConfig::blockSizeHorizontal(), 3.6);
        QCOMPARE(SizeConfig::screenWidth(), 360.0);
        QCOMPARE(SizeConfig::screenHeight(), 600.0);
        window.resize(500, 700);
        QCOMPARE(SizeConfig::blockSizeHorizontal(), 3.6); // only init reads the window
        SizeConfig::init(&window);
        QCOMPARE(SizeConfig::blockSizeHorizontal(), 5.0);
        SizeConfig::init(nullptr);
        QCOMPARE(SizeConfig::blockSizeHorizontal(), 5.0);
    }

    void responsiveStateShowsTheChildOfItsState_data() {
        QTest::addColumn<ViewState>("state");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Idle") << ViewState::Idle << "box";
        QTest::newRow("Busy") << ViewState::Busy << "bar";
        QTest::newRow("DataFetched") << ViewState::DataFetched << "box";
        QTest::newRow("NoDataAvailable") << ViewState::NoDataAvailable << "none";
        QTest::newRow("Error") << ViewState::Error << "error";
    }

    void responsiveStateShowsTheChildOfItsState() {
        QFETCH(ViewState, state);
        QFETCH(QString, shown);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // As the splash uses it: one 2 px box for Idle and DataFetched.
        auto *box = new QWidget;
        box->setObjectName("box");
        box->setFixedHeight(2);
        auto *bar = new QWidget;
        bar->setObjectName("bar");
        bar->setFixedHeight(2);
        auto *none = new QLabel("No profile found");
        none->setObjectName("none");
        auto *error = new QLabel("Something went wrong\non two lines");
        error->setObjectName("error");
        auto *switcher = new ResponsiveState(ViewState::Busy, box, bar, box, none, error);
        layout->addWidget(switcher);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        switcher->setViewState(state);
        QVERIFY(switcher->viewState() == state);
        QCOMPARE(switcher->currentChild()->objectName(), shown);
        for (QWidget *child :
             {static_cast<QWidget *>(box), bar, static_cast<QWidget *>(none), static_cast<QWidget *>(error)})
            QCOMPARE(child->isVisible(), child->objectName() == shown);
        // Only the shown child takes space.
        QCOMPARE(switcher->sizeHint().height(), QWidgetItem(switcher->currentChild()).sizeHint().height());
    }

    void responsiveStateFillsAMissingChildWithAnEmptyBox() {
        ResponsiveState switcher(ViewState::Error, nullptr, nullptr, nullptr, nullptr, nullptr);
        QVERIFY(switcher.currentChild());
        QCOMPARE(switcher.currentChild()->objectName(), QString("emptyBox"));
        QVERIFY(switcher.child(ViewState::Idle) != switcher.child(ViewState::Error));
    }

    void tabletFrameShowsItsPageUnchanged() {
        auto *page = new QLabel("a page");
        page->setMinimumSize(200, 300);
        page->setMaximumSize(360, 700);
        TabletFrame frame(page);
        frame.resize(360, 600);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QCOMPARE(frame.child(), page);
        QCOMPARE(page->geometry(), frame.rect());
        QCOMPARE(frame.sizeHint(), page->sizeHint());
        QCOMPARE(frame.minimumSizeHint().expandedTo(frame.minimumSize()), QSize(200, 300));
        QCOMPARE(frame.maximumSize(), QSize(360, 700));

        QPointer<QWidget> old(page);
        auto *next = new QLabel("the next page");
        frame.setChild(next);
        QCOMPARE(frame.child(), next);
        QTRY_VERIFY(old.isNull());
        QTRY_COMPARE(next->geometry(), frame.rect());

        frame.setChild(nullptr);
        QCOMPARE(frame.child()->objectName(), QString("emptyBox"));
    }

    void customOnTapRunsTheActionWithoutAVisibleHighlight() {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        int runs = 0;
        auto *tap = new CustomOnTap("Select project", new QLabel("Project A"), [&runs] { ++runs; });
        layout->addWidget(tap);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTest::mouseClick(tap, Qt::LeftButton);
        QCOMPARE(runs, 1);
        tap->setFocus();
        QTest::keyClick(tap, Qt::Key_Space);
        QCOMPARE(runs, 2);
        // A press on the shown child belongs to the wrapper.
        QTest::mouseClick(tap->child(), Qt::LeftButton);
        QTRY_COMPARE(runs, 3);
        QCOMPARE(QAccessible::queryAccessibleInterface(tap)->text(QAccessible::Name),
                 QString("Select project"));

        const QImage up = tap->grab().toImage();
        tap->setDown(true);
        QCOMPARE(tap->grab().toImage(), up);
        tap->setHighlightColor(QColor(255, 255, 255, 60));
        QVERIFY(tap->grab().toImage() != up);
        tap->setDown(false);
    }

    void hapticTickCompletesAtOnce() {
        auto tick = doHepticFeedback();
        QVERIFY(tick.isReady());
    }
};

QTEST_MAIN(TestSharedLook)
#include "tst_shared_look.moc"
