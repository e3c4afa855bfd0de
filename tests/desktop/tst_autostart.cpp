#include "features/settings/settings_screen.h"
#include "services/autostart_service.h"

#include "flow_fixture.h"
#include "wait.h"

#include <QCheckBox>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;

// "Start at login" in the settings screen writes and removes the XDG autostart entry; the first
// sign-in turns it on, a choice the user made stays.
class TestAutostart : public QObject {
    Q_OBJECT

    std::unique_ptr<FlowFixture> f;
    std::unique_ptr<QTemporaryDir> config;
    std::unique_ptr<AutostartService> autostart;
    QByteArray savedConfigHome;
    QByteArray savedHome;

    QString entry() const { return config->filePath(QStringLiteral("autostart/velmora.desktop")); }

    QCheckBox *startAtLogin() { return f->window->findChild<QCheckBox *>(QStringLiteral("startAtLogin")); }

    static QString validate(const QString &path) {
        QProcess validator;
        validator.start(QStringLiteral("desktop-file-validate"), {path});
        if (!validator.waitForFinished(30000))
            return QStringLiteral("desktop-file-validate did not finish");
        if (validator.exitStatus() != QProcess::NormalExit || validator.exitCode() != 0)
            return QString::fromUtf8(validator.readAllStandardOutput() + validator.readAllStandardError());
        return QString();
    }

private slots:
    void initTestCase() {
        savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        savedHome = qgetenv("HOME");
    }

    void init() {
        config = std::make_unique<QTemporaryDir>();
        QVERIFY(config->isValid());
        qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
        f = std::make_unique<FlowFixture>();
        QVERIFY(f->start());
        autostart =
            std::make_unique<AutostartService>(&f->t.fx.storage, QStringLiteral("/opt/Velmora Apps/velmora"));
        f->providers.value<AutostartService>(*autostart);
    }

    void cleanup() {
        f->settle();
        f.reset();
        autostart.reset();
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
        qputenv("HOME", savedHome);
    }

    void theSwitchWritesAndRemovesTheEntry() {
        QVERIFY(f->show(new SettingsScreen(f->providers)));
        QCheckBox *box = startAtLogin();
        QVERIFY(box);
        QCOMPARE(box->accessibleName(), QStringLiteral("Start at login"));
        QVERIFY(!box->isChecked());
        QVERIFY(!QFile::exists(entry()));

        // By keyboard: the switch is in the tab order after the back arrow, Space turns it.
        box->setFocus(Qt::TabFocusReason);
        QTest::keyClick(box, Qt::Key_Space);
        QTRY_VERIFY(QFile::exists(entry()));
        QVERIFY(box->isChecked());
        QFile file(entry());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("\nExec=\"/opt/Velmora Apps/velmora\" --autostart\n")),
                 qPrintable(text));
        const QString problems = validate(entry());
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QTRY_COMPARE(f->t.fx.storage.getBool(QLatin1String(AutostartService::chosenKey)),
                     std::optional<bool>(true));

        QTest::keyClick(box, Qt::Key_Space);
        QTRY_VERIFY(!QFile::exists(entry()));
        QVERIFY(!box->isChecked());
        QVERIFY(!autostart->isEnabled());
    }

    // The program's path goes into Exec so that a desktop's session starter reads it back as it
    // was: quoted where it has reserved characters, a percent sign doubled, a line break as its
    // escape.
    void theProgramPathIsEscaped_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/velmora"
                               << "/usr/bin/velmora --autostart";
        QTest::newRow("a space") << "/opt/Velmora Apps/velmora"
                                 << "\"/opt/Velmora Apps/velmora\" --autostart";
        QTest::newRow("a percent sign") << "/opt/100%/velmora"
                                        << "/opt/100%%/velmora --autostart";
        QTest::newRow("a percent sign and a space") << "/opt/50% off/velmora"
                                                    << "\"/opt/50%% off/velmora\" --autostart";
        QTest::newRow("a line break") << "/opt/a\nb/velmora"
                                      << "\"/opt/a\\nb/velmora\" --autostart";
        QTest::newRow("a dollar and a backslash") << "/opt/$x\\y/velmora"
                                                  << "\"/opt/\\\\$x\\\\\\\\y/velmora\" --autostart";
    }

    void theProgramPathIsEscaped() {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        const QString text = AutostartService::entryText(program);
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Exec="))), QStringList{"Exec=" + exec});
        QCOMPARE(lines.size(), 8); // a line break in the path never starts a line of its own
        const QString path = config->filePath(QStringLiteral("velmora.desktop"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();
        const QString problems = validate(path);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    void theSwitchShowsAnEntryMadeElsewhere() {
        QVERIFY(f->show(new SettingsScreen(f->providers)));
        QVERIFY(!startAtLogin()->isChecked());
        QVERIFY(awaitTask(autostart->setEnabled(true)));
        QTRY_VERIFY(startAtLogin()->isChecked());
    }

    void firstSignInTurnsItOnOnce() {
        awaitTask(autostart->onSignedIn());
        QVERIFY(QFile::exists(entry()));
        // The user turns it off; the next sign-in leaves that choice alone.
        QVERIFY(awaitTask(autostart->setEnabled(false)));
        awaitTask(autostart->onSignedIn());
        QVERIFY(!QFile::exists(entry()));
    }

    void entryFolder_data() {
        QTest::addColumn<QString>("configHome"); // "<tmp>" stands for a temporary folder
        QTest::addColumn<QString>("expected");   // relative to that folder
        QTest::newRow("XDG_CONFIG_HOME") << "<tmp>/cfg"
                                         << "cfg/autostart/velmora.desktop";
        QTest::newRow("unset: ~/.config") << ""
                                          << "home/.config/autostart/velmora.desktop";
        QTest::newRow("relative: ignored") << "rel/cfg"
                                           << "home/.config/autostart/velmora.desktop";
    }

    void entryFolder() {
        QFETCH(QString, configHome);
        QFETCH(QString, expected);
        QTemporaryDir base;
        qputenv("HOME", base.filePath(QStringLiteral("home")).toUtf8());
        configHome.replace(QStringLiteral("<tmp>"), base.path());
        if (configHome.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
        QCOMPARE(AutostartService::entryPath(), base.filePath(expected));
        AutostartService service(nullptr, QStringLiteral("/usr/bin/velmora"));
        QVERIFY(awaitTask(service.setEnabled(true)));
        QVERIFY(QFile::exists(base.filePath(expected)));
        const QString problems = validate(base.filePath(expected));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
};

QTEST_MAIN(TestAutostart)
#include "tst_autostart.moc"
