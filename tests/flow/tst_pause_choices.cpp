#include "features/settings/settings_screen.h"
#include "features/tracker/pause_settings.h"

#include "flow_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTest>

using namespace velmora;

// The pause choices on the settings screen: what they show, what they store, and that a new
// screen shows what was stored.
class TestPauseChoices : public QObject {
    Q_OBJECT

    std::unique_ptr<FlowFixture> f;

    PauseSettings &settings() { return f->t.tracker->pauseSettings(); }

private slots:
    void init() {
        f = std::make_unique<FlowFixture>();
        f->t.idlePausing = true;
        QVERIFY(f->start());
    }

    void cleanup() {
        f->settle();
        f.reset();
    }

    void choicesAreStoredAndShownAgain() {
        auto *screen = new SettingsScreen(f->providers);
        QVERIFY(f->show(screen));
        auto *whenLocked = screen->findChild<QCheckBox *>(QStringLiteral("pauseWhenLocked"));
        auto *idleLimit = screen->findChild<QComboBox *>(QStringLiteral("idleLimit"));
        QVERIFY(whenLocked && idleLimit);
        QCOMPARE(whenLocked->accessibleName(), QStringLiteral("Pause when the screen locks"));
        QCOMPARE(idleLimit->accessibleName(), QStringLiteral("Pause after no input for"));
        for (QWidget *control : screen->findChildren<QWidget *>()) {
            if (control->focusPolicy() & Qt::TabFocus)
                QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
        }

        // Defaults: pause on lock, ten minutes.
        QVERIFY(whenLocked->isChecked());
        QStringList offered;
        for (int i = 0; i < idleLimit->count(); ++i)
            offered << idleLimit->itemText(i);
        QCOMPARE(offered, (QStringList{"Off", "5 minutes", "10 minutes", "15 minutes", "30 minutes"}));
        QCOMPARE(idleLimit->currentText(), QStringLiteral("10 minutes"));

        QTest::mouseClick(whenLocked, Qt::LeftButton, {}, QPoint(8, whenLocked->height() / 2));
        QVERIFY(!settings().pausesWhenLocked());
        QCOMPARE(f->t.fx.storage.getBool(QLatin1String(PauseSettings::lockKey)), std::optional<bool>(false));

        idleLimit->setFocus();
        QTest::keyClick(idleLimit, Qt::Key_End);
        QCOMPARE(settings().idleLimit(), std::optional<std::chrono::minutes>(30));
        QTest::keyClick(idleLimit, Qt::Key_Home);
        QCOMPARE(settings().idleLimit(), std::optional<std::chrono::minutes>());
        QCOMPARE(f->t.fx.storage.getString(QLatin1String(PauseSettings::idleKey)),
                 std::optional<QString>(QStringLiteral("off")));

        // Another screen, the same choices.
        auto *again = new SettingsScreen(f->providers);
        QVERIFY(!again->findChild<QCheckBox *>(QStringLiteral("pauseWhenLocked"))->isChecked());
        QCOMPARE(again->findChild<QComboBox *>(QStringLiteral("idleLimit"))->currentText(),
                 QStringLiteral("Off"));
        delete again;
    }

    void storedValuesNobodyCouldChooseCountAsTheDefault_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("minutes"); // 0: off
        QTest::newRow("off") << "off" << 0;
        QTest::newRow("a choice") << "15" << 15;
        QTest::newRow("not offered") << "7" << 10;
        QTest::newRow("not a number") << "soon" << 10;
        QTest::newRow("negative") << "-5" << 10;
    }

    void storedValuesNobodyCouldChooseCountAsTheDefault() {
        QFETCH(QString, stored);
        QFETCH(int, minutes);
        QVERIFY(awaitTask(f->t.fx.storage.setString(QLatin1String(PauseSettings::idleKey), stored)));
        QCOMPARE(settings().idleLimit(), minutes ? std::optional<std::chrono::minutes>(minutes)
                                                 : std::optional<std::chrono::minutes>());
    }
};

QTEST_MAIN(TestPauseChoices)
#include "tst_pause_choices.moc"
