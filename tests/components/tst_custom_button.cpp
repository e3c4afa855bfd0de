#include "components/custom_button.h"
#include "components/loading_spinner.h"
#include "shared/app_colors.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace velmora;

namespace {
const QColor page(0x1A, 0x1A, 0x27);

// A dark page of a given width holding one button, as the screens place them.
struct Host {
    QWidget window;
    CustomButton *button;

    explicit Host(CustomButtonSettings settings, int width = 300) {
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, page);
        window.setPalette(palette);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        button = new CustomButton(std::move(settings));
        layout->addWidget(button);
        layout->addStretch();
        window.resize(width, 100);
        window.show();
    }

    bool exposed() { return QTest::qWaitForWindowExposed(&window); }

    // A fill pixel left of the centred content, as the page shows it.
    QColor fillPixel() {
        const QImage image = window.grab().toImage();
        const QPoint inside = button->geometry().topLeft() + QPoint(12, button->height() / 2);
        return image.pixelColor(inside);
    }
};

QColor blend(const QColor &top, const QColor &under, qreal alpha) {
    return QColor::fromRgbF(top.redF() * alpha + under.redF() * (1 - alpha),
                            top.greenF() * alpha + under.greenF() * (1 - alpha),
                            top.blueF() * alpha + under.blueF() * (1 - alpha));
}

bool near(const QColor &a, const QColor &b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &a, const QColor &b) {
    return QStringLiteral("got %1, expected %2").arg(a.name(), b.name());
}
} // namespace

class TestCustomButton : public QObject {
    Q_OBJECT
private slots:
    void inactiveIsDrawnAtFortyPercentAndIgnoresTaps_data() {
        QTest::addColumn<bool>("withAction");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<bool>("loading");
        QTest::newRow("no action, neither loading nor disabled") << false << false << false;
        QTest::newRow("disabled") << true << true << false;
        QTest::newRow("loading") << true << false << true;
    }

    void inactiveIsDrawnAtFortyPercentAndIgnoresTaps() {
        QFETCH(bool, withAction);
        QFETCH(bool, disabled);
        QFETCH(bool, loading);
        int runs = 0;
        CustomButtonSettings settings;
        settings.label = "Start Timer";
        if (withAction)
            settings.action = [&runs] {
                ++runs;
            };
        settings.disabled = disabled;
        settings.loading = loading;
        Host host(std::move(settings));
        QVERIFY(host.exposed());
        CustomButton *button = host.button;

        QVERIFY(!button->isActive());
        QVERIFY(button->opacityEffect()->isEnabled());
        QCOMPARE(button->opacityEffect()->opacity(), 0.4);
        const QColor expected = blend(primaryColor, page, 0.4);
        QVERIFY2(near(host.fillPixel(), expected), qPrintable(describe(host.fillPixel(), expected)));

        QTest::mouseClick(button, Qt::LeftButton);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(button);
        QVERIFY(access);
        QVERIFY(access->state().disabled);
        access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(runs, 0);
        // Still a live widget, so its content keeps its own colours rather than greying out.
        QVERIFY(button->isEnabled());
    }

    void activeIsOpaqueAndATapRunsTheActionOnce() {
        int runs = 0;
        CustomButtonSettings settings;
        settings.label = "Resume";
        settings.action = [&runs] {
            ++runs;
        };
        settings.fillColor = goColor;
        settings.labelColor = Qt::white;
        Host host(std::move(settings));
        QVERIFY(host.exposed());
        CustomButton *button = host.button;

        QVERIFY(button->isActive());
        QVERIFY(!button->opacityEffect()->isEnabled());
        QVERIFY2(near(host.fillPixel(), goColor), qPrintable(describe(host.fillPixel(), goColor)));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(runs, 1);

        // The keyboard and assistive technology reach the same action.
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(runs, 2);
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(button);
        QCOMPARE(access->role(), QAccessible::Button);
        QCOMPARE(access->text(QAccessible::Name), QString("Resume"));
        QVERIFY(!access->state().disabled);
        access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(runs, 3);
    }

    void loadingShowsOnlyTheSpinnerAndTakesNoSecondTap() {
        int runs = 0;
        CustomButton *button = nullptr;
        CustomButtonSettings settings;
        settings.label = "Start Timer";
        settings.labelColor = Qt::white;
        // As the screens do: the action starts work, and the button shows it is under way.
        settings.action = [&] {
            ++runs;
            button->setLoading(true);
        };
        Host host(std::move(settings));
        button = host.button;
        QVERIFY(host.exposed());
        QVERIFY(button->labelWidget()->isVisible());
        QVERIFY(!button->spinner()->isVisible());

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(runs, 1);
        QVERIFY(button->isLoading());
        QVERIFY(!button->labelWidget()->isVisible());
        LoadingSpinner *spinner = button->spinner();
        QVERIFY(spinner->isVisible());
        QVERIFY(spinner->isSpinning());
        QCOMPARE(spinner->size(), QSize(24, 24));
        QCOMPARE(spinner->strokeWidth(), 2.5);
        QCOMPARE(spinner->color(), QColor(Qt::white));
        QVERIFY(QAccessible::queryAccessibleInterface(button)->state().busy);

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(runs, 1);

        button->setLoading(false);
        QVERIFY(button->labelWidget()->isVisible());
        QVERIFY(!spinner->isVisible());
        QVERIFY(!spinner->isSpinning());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(runs, 2);
    }

    void sizesAndShape_data() {
        // 0: not given.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("defaults: 44 high, the container's width") << 0 << 0 << QSize(300, 44);
        QTest::newRow("given height") << 0 << 48 << QSize(300, 48);
        QTest::newRow("given width and height") << 48 << 48 << QSize(48, 48);
    }

    void sizesAndShape() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QSize, expected);
        CustomButtonSettings settings;
        settings.label = "Pause";
        settings.action = [] {
        };
        if (width)
            settings.width = width;
        if (height)
            settings.height = height;
        Host host(std::move(settings));
        QVERIFY(host.exposed());
        QCOMPARE(host.button->size(), expected);
        QCOMPARE(host.button->radius(), 8.0);
    }

    void defaultLabelIsThirteenPixelSemiBoldBlackOnPrimary() {
        CustomButtonSettings settings;
        settings.label = "Continue";
        settings.action = [] {
        };
        Host host(std::move(settings));
        QLabel *label = host.button->labelWidget();
        QVERIFY(label);
        QCOMPARE(label->text(), QString("Continue"));
        QCOMPARE(label->font().pixelSize(), 13);
        QCOMPARE(label->font().weight(), QFont::DemiBold);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::black));
        QCOMPARE(host.button->fillColor(), primaryColor);
        QVERIFY(!host.button->borderColor().has_value());
    }

    void givenLabelStyleTakesTheLabelColourWhenItHasNone() {
        CustomButtonSettings settings;
        settings.label = "Submit Timesheet";
        settings.action = [] {
        };
        settings.labelColor = Qt::white;
        settings.labelStyle = txStyle15Bold();
        Host host(std::move(settings));
        QLabel *label = host.button->labelWidget();
        QCOMPARE(label->font().pixelSize(), 15);
        QCOMPARE(label->font().weight(), QFont::Bold);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    }

    void borderIsAOnePixelOutline() {
        CustomButtonSettings settings;
        settings.label = "End & Start New";
        settings.action = [] {
        };
        settings.fillColor = goColor;
        settings.borderColor = stopColor;
        Host host(std::move(settings));
        QVERIFY(host.exposed());
        const QImage image = host.window.grab().toImage();
        const QRect area = host.button->geometry();
        const QColor edge = image.pixelColor(area.center().x(), area.top());
        const QColor inside = image.pixelColor(area.center().x(), area.top() + 1);
        QVERIFY2(near(edge, stopColor), qPrintable(describe(edge, stopColor)));
        QVERIFY2(near(inside, goColor), qPrintable(describe(inside, goColor)));
    }

    void contentViewReplacesTheLabel() {
        auto *content = new QLabel("icon and text");
        CustomButtonSettings settings;
        settings.content = content;
        settings.action = [] {
        };
        settings.accessibleName = "Start tracking";
        Host host(std::move(settings));
        QVERIFY(host.exposed());
        QCOMPARE(host.button->contentWidget(), content);
        QCOMPARE(host.button->labelWidget(), nullptr);
        QVERIFY(content->isVisible());
        QCOMPARE(QAccessible::queryAccessibleInterface(host.button)->text(QAccessible::Name),
                 QString("Start tracking"));
        host.button->setLoading(true);
        QVERIFY(!content->isVisible());
        QVERIFY(host.button->spinner()->isVisible());
    }

    void actionGivenLaterMakesTheButtonActive() {
        CustomButtonSettings settings;
        settings.label = "Start Timer";
        Host host(std::move(settings));
        QVERIFY(host.exposed());
        QVERIFY(!host.button->isActive());
        int runs = 0;
        host.button->setAction([&runs] { ++runs; });
        QVERIFY(host.button->isActive());
        QVERIFY(!host.button->opacityEffect()->isEnabled());
        host.button->setDisabled(true);
        QTest::mouseClick(host.button, Qt::LeftButton);
        QCOMPARE(runs, 0);
        host.button->setDisabled(false);
        QTest::mouseClick(host.button, Qt::LeftButton);
        QCOMPARE(runs, 1);
    }
};

QTEST_MAIN(TestCustomButton)
#include "tst_custom_button.moc"
