#include "features/app_routes.h"
#include "features/settings/settings_screen.h"
#include "features/tracker/tracker_screen.h"
#include "shared/desktop_menu_bar.h"

#include "flow_fixture.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <nlohmann/json.hpp>

using namespace velmora;

namespace {
ProfileCard::Profile profileFrom(const QByteArray &json) {
    return UserProfileModel::Data::fromJson(nlohmann::ordered_json::parse(json.toStdString()));
}
} // namespace

class TestSettingsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<FlowFixture> f;

private slots:
    void init() {
        f = std::make_unique<FlowFixture>();
        QVERIFY(f->start());
    }

    void cleanup() {
        f->settle();
        f.reset();
    }

    void profileCardRules_data() {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("email");

        QTest::newRow("first name with blanks, no last name")
            << QByteArray("{\"firstName\":\"  ada \",\"role\":\"employee\"}") << "ada"
            << "A"
            << "employee"
            << "";
        QTest::newRow("both names")
            << QByteArray("{\"firstName\":\"Ada\",\"lastName\":\"lovelace\",\"jobTitle\":\"Engineer\","
                          "\"role\":\"employee\",\"email\":\"ada@example.com\"}")
            << "Ada lovelace"
            << "AL"
            << "Engineer"
            << "ada@example.com";
        QTest::newRow("blank display name")
            << QByteArray("{\"displayName\":\"   \",\"email\":\"\"}") << "Your account"
            << "?"
            << ""
            << "";
        QTest::newRow("display name as sent") << QByteArray("{\"displayName\":\" Ada L \"}") << " Ada L "
                                              << "?"
                                              << ""
                                              << "";
        QTest::newRow("display name not text") << QByteArray("{\"displayName\":42}") << "Your account"
                                               << "?"
                                               << ""
                                               << "";
        QTest::newRow("numeric job title: role")
            << QByteArray("{\"firstName\":\"Bo\",\"jobTitle\":7,\"role\":\"admin\"}") << "Bo"
            << "B"
            << "admin"
            << "";
        QTest::newRow("empty job title: none")
            << QByteArray("{\"firstName\":\"Bo\",\"jobTitle\":\"\",\"role\":\"admin\"}") << "Bo"
            << "B"
            << ""
            << "";
        QTest::newRow("last name only") << QByteArray("{\"lastName\":\"émile\"}") << "émile"
                                        << "É"
                                        << ""
                                        << "";
    }

    void profileCardRules() {
        QFETCH(QByteArray, profile);
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QFETCH(QString, subtitle);
        QFETCH(QString, email);
        const ProfileCard::Profile data = profileFrom(profile);
        QCOMPARE(ProfileCard::_fullName(data), name);
        QCOMPARE(ProfileCard::_initials(data), initials);
        QCOMPARE(ProfileCard::_subtitle(data), subtitle);

        ProfileCard card(data);
        card.show();
        QCOMPARE(card.findChild<QLabel *>(QStringLiteral("fullNameLabel"))->text(), name);
        QCOMPARE(card.findChild<QLabel *>(QStringLiteral("initialsLabel"))->text(), initials);
        QCOMPARE(card.findChild<QLabel *>(QStringLiteral("subtitleLabel"))->isVisible(), !subtitle.isEmpty());
        auto *row = card.findChild<InfoRow *>(QStringLiteral("emailRow"));
        QCOMPARE(row->isVisible(), !email.isEmpty());
        if (!email.isEmpty())
            QCOMPARE(row->text(), email);
    }

    void withoutAProfileTheCardIsEmpty() {
        QVERIFY(f->show(new SettingsScreen(f->providers)));
        QCOMPARE(f->find<QLabel>(QStringLiteral("fullNameLabel"))->text(), QString("Your account"));
        QCOMPARE(f->find<QLabel>(QStringLiteral("initialsLabel"))->text(), QString("?"));
        QVERIFY(!f->find<QLabel>(QStringLiteral("subtitleLabel"))->isVisible());
        QVERIFY(!f->find(QStringLiteral("emailRow"))->isVisible());
        QCOMPARE(f->find<QLabel>(QStringLiteral("versionLabel"))->text(), QString());
        // The card follows the provider.
        f->t.script.profileData = "{\"firstName\":\"Ada\",\"email\":\"ada@example.com\"}";
        QVERIFY(awaitTask(f->user->fetchUserProfile()));
        QCOMPARE(f->find<QLabel>(QStringLiteral("fullNameLabel"))->text(), QString("Ada"));
        QVERIFY(f->find(QStringLiteral("emailRow"))->isVisible());
    }

    void logoutWhilePausedEndsTheSessionFirst() {
        TrackerProvider &tracker = *f->t.tracker;
        tracker.selectProject(f->t.project("p1", "Design"));
        awaitTask(tracker.start());
        awaitTask(tracker.pause());
        QCOMPARE(toString(tracker.status()), toString(TimerStatus::paused));

        QVERIFY(f->show(makeTrackerScreen(f->providers)));
        f->navigator->push(new SettingsScreen(f->providers));
        QVERIFY(f->click("Log out"));
        QTRY_COMPARE(f->route(), QString("/AuthenticationScreen"));
        QCOMPARE(f->navigator->depth(), 1);

        // The stop went out, still signed in, before the stored session was cleared.
        const auto received = f->t.fx.server.received();
        const auto stop = std::find_if(received.begin(), received.end(),
                                       [](const auto &r) { return r.path().endsWith("/tracking/stop"); });
        QVERIFY(stop != received.end());
        QCOMPARE(stop->header("Authorization"), QByteArray("Bearer tok-endpoint-access"));
        QVERIFY(tracker.status() != TimerStatus::paused && tracker.status() != TimerStatus::active);
        QCOMPARE(awaitTask(f->t.fx.session.getAccessToken()), QString());
        QVERIFY(!f->t.fx.session.getTokenExpiry());
    }

    // Work not yet uploaded stays, kept for the account that made it, and the sign-in screen says
    // so; another account signing in does not send it.
    void logoutWithUnsentWorkSaysSoAndKeepsIt() {
        awaitTask(f->t.fx.session.saveAccount(
            {.id = QStringLiteral("user-a"), .name = QStringLiteral("a@example.com")}));
        TrackerProvider &tracker = *f->t.tracker;
        f->t.monitor->set(false);
        tracker.selectProject(f->t.project("p1", "Design"));
        awaitTask(tracker.start());
        QVERIFY(tracker.offlineSession());

        QVERIFY(f->show(makeTrackerScreen(f->providers)));
        f->navigator->push(new SettingsScreen(f->providers));
        QVERIFY(f->click("Log out"));
        QTRY_COMPARE(f->route(), QString("/AuthenticationScreen"));
        auto *notice = f->find<QLabel>(QStringLiteral("signInNotice"));
        QVERIFY(notice);
        QCOMPARE(
            notice->text(),
            QString("1 recording not yet uploaded will be sent when you sign in again as a@example.com."));
        QVERIFY(!f->t.fx.session.account());

        const QList<OfflineSession> kept = OfflineSessionStore(f->t.fx.storage, f->t.fx.clock).loadAll();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().account, std::optional<QString>(QStringLiteral("user-a")));
        QVERIFY(kept.first().isPending());
    }

    // Work another account left here is shown, kept unless the user removes it, and removed only
    // after a second, confirming step.
    void anotherAccountsWorkIsShownAndRemovable() {
        // A recording another account left, with its image.
        const QString shot = f->t.fx.dir.path() + QStringLiteral("/screenshot_1714548600000.png");
        QFile image(shot);
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write("png");
        image.close();
        OfflineSession left;
        left.localId = QStringLiteral("local_1714548600000000");
        left.projectId = QStringLiteral("p1");
        left.startedAt = f->t.fx.clock.now();
        left.endedAt = f->t.fx.clock.now();
        left.status = OfflineSessionStatus::pendingSync;
        left.account = QStringLiteral("user-a");
        left.screenshots.append(OfflineScreenshot{.filePath = shot, .capturedAt = f->t.fx.clock.now()});
        awaitTask(OfflineSessionStore(f->t.fx.storage, f->t.fx.clock).upsert(left));
        awaitTask(f->t.fx.session.saveAccount(
            {.id = QStringLiteral("user-b"), .name = QStringLiteral("b@example.com")}));

        QVERIFY(f->show(new SettingsScreen(f->providers)));
        auto *text = f->find<QLabel>(QStringLiteral("otherAccountsWorkText"));
        QVERIFY(text && text->isVisible());
        QCOMPARE(text->text(),
                 QString("1 recording of another account waits on this computer. It is uploaded "
                         "when that account signs in here again."));
        QVERIFY(f->click("Remove the other account's recordings"));
        QVERIFY(text->text().startsWith("Remove the recording of another account for good?"));
        QVERIFY(f->click("Keep it"));
        QVERIFY(text->text().startsWith("1 recording"));
        QCOMPARE(OfflineSessionStore(f->t.fx.storage, f->t.fx.clock).loadAll().size(), 1);

        QVERIFY(f->click("Remove the other account's recordings"));
        QVERIFY(f->click("Remove for good"));
        QTRY_VERIFY(OfflineSessionStore(f->t.fx.storage, f->t.fx.clock).loadAll().isEmpty());
        QTRY_VERIFY(!f->find<QWidget>(QStringLiteral("OtherAccountsWork"))->isVisible());
        QVERIFY(!QFile::exists(shot));
    }

    // Work the server refused too often is not hidden: Settings says how much and why.
    void refusedWorkIsShownWithTheServersReason() {
        QVERIFY(f->show(new SettingsScreen(f->providers)));
        QVERIFY(!f->find<QWidget>(QStringLiteral("RefusedWorkNote"))->isVisible());
        OfflineSessionStore store(f->t.fx.storage, f->t.fx.clock);
        for (const char *reason : {"Time log not found", "The time log is already submitted"}) {
            SetAsideItem item;
            item.item = SetAsideItem::activitiesItem;
            item.timeLogId = QStringLiteral("tl-1");
            item.localId = QStringLiteral("kept_tl-1");
            item.projectId = QStringLiteral("p1");
            item.reason = QString::fromLatin1(reason);
            item.status = 409;
            awaitTask(store.setAside(item));
            f->t.fx.clock.advance(std::chrono::seconds(1));
        }
        awaitTask(f->t.tracker->maybeSyncOffline());
        QTRY_VERIFY(f->find<QWidget>(QStringLiteral("RefusedWorkNote"))->isVisible());
        auto *text = f->find<QLabel>(QStringLiteral("refusedWorkText"));
        QCOMPARE(text->text(),
                 QString("2 items the server refused are kept on this computer and not uploaded. "
                         "The server last said: “The time log is already submitted”"));
        QCOMPARE(text->accessibleName(), text->text());
        QCOMPARE(text->focusPolicy(), Qt::StrongFocus);
    }

    void logoutWithoutASessionSignsOutAtOnce() {
        QVERIFY(f->show(new SettingsScreen(f->providers)));
        const int before = f->t.fx.server.receivedCount();
        QVERIFY(f->click("Log out"));
        QTRY_COMPARE(f->route(), QString("/AuthenticationScreen"));
        QCOMPARE(f->t.fx.server.receivedCount(), before);
        QCOMPARE(awaitTask(f->t.fx.session.getAccessToken()), QString());
    }

    void settingsItemOpensSettingsFromBelowOnce() {
        QVERIFY(f->show(makeTrackerScreen(f->providers)));
        QAction *settings = DesktopMenuBar::action(f->window.get(), "settingsAction");
        QVERIFY(settings);
        f->navigator->setTransitionDuration(Navigator::defaultTransitionMs);
        settings->trigger();
        QCOMPARE(f->navigator->routeNames(), QStringList({"/TrackerScreen", "/SettingsScreen"}));
        // It slides up from the bottom.
        QVERIFY(f->navigator->currentWrapper()->y() > 0);
        f->navigator->finishAnimations();
        // Again while the settings screen shows: nothing.
        settings->trigger();
        QCOMPARE(f->navigator->depth(), 2);
        QVERIFY(!f->navigator->isAnimating());

        // The back arrow returns to the tracker; the gear there opens settings again, from the right.
        QVERIFY(f->click("Back"));
        f->navigator->finishAnimations();
        QCOMPARE(f->route(), QString("/TrackerScreen"));
        auto *gear = f->button("Settings");
        QVERIFY(gear);
        QTest::mouseClick(gear, Qt::LeftButton, {}, gear->rect().center());
        QCOMPARE(f->route(), QString("/SettingsScreen"));
        QVERIFY(f->navigator->currentWrapper()->x() > 0);
    }
};

QTEST_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
