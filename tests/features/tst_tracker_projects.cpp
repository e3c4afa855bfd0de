#include "tracker_fixture.h"

#include "features/tracker/project_list.h"

#include "log_capture.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmora;

namespace {
const QByteArray twoProjects =
    "{\"success\":true,\"data\":{\"projects\":[{\"id\":\"p1\",\"name\":\"Design\"},"
    "{\"id\":\"p2\",\"name\":\"UI design\",\"todayHours\":1.5}]}}";

QStringList namesOf(const std::vector<Project> &projects) {
    QStringList names;
    for (const Project &p : projects)
        names << p.name.value_or("<none>");
    return names;
}
} // namespace

class TestTrackerProjects : public QObject {
    Q_OBJECT

    std::unique_ptr<TrackerFixture> t;
    std::unique_ptr<LogCapture> log;

    TrackerProvider &tracker() { return *t->tracker; }

private slots:
    void init() {
        t = std::make_unique<TrackerFixture>();
        QVERIFY(t->start());
        log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        log.reset();
        t.reset();
    }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        const QStringList all{"Design", "UI design", "<none>", "Backend"};
        QTest::newRow("empty") << "" << all;
        QTest::newRow("blanks only") << "   " << all;
        QTest::newRow("Des matches both") << "Des" << QStringList{"Design", "UI design"};
        QTest::newRow("leading blank is part of it") << " des" << QStringList{"UI design"};
        QTest::newRow("no match") << "zzz" << QStringList{};
        QTest::newRow("case") << "BACK" << QStringList{"Backend"};
    }

    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        t->script.projectsAnswer =
            "{\"data\":{\"projects\":[{\"id\":\"1\",\"name\":\"Design\"},{\"id\":\"2\",\"name\":"
            "\"UI design\"},{\"id\":\"3\"},{\"id\":\"4\",\"name\":\"Backend\"}]}}";
        awaitTask(tracker().fetchProjects());
        QSignalSpy changed(&tracker(), &TrackerProvider::changed);
        tracker().searchProjects(query);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(namesOf(tracker().filteredProjects()), expected);
    }

    void fetch_data() {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("cacheAfter"); // "same", "two" or "empty"
        QTest::newRow("online") << true << false << 200 << twoProjects << QStringList{"Design", "UI design"}
                                << ""
                                << "two";
        QTest::newRow("online, no data")
            << true << true << 200 << QByteArray("{\"success\":true}") << QStringList{} << ""
            << "empty";
        QTest::newRow("online fails, cache")
            << true << true << 500 << QByteArray("{}") << QStringList{"Cached"} << ""
            << "same";
        QTest::newRow("online fails, no cache")
            << true << false << 500 << QByteArray("{}") << QStringList{"Shown"} << "Could not load projects"
            << "same";
        QTest::newRow("bad timestamp fails")
            << true << false << 200 << QByteArray("{\"timestamp\":\"yesterday\",\"data\":{}}")
            << QStringList{"Shown"} << "Could not load projects"
            << "same";
        QTest::newRow("offline, cache") << false << true << 200 << twoProjects << QStringList{"Cached"} << ""
                                        << "same";
        QTest::newRow("offline, no cache")
            << false << false << 200 << twoProjects << QStringList{} << "Could not load projects"
            << "same";
    }

    void fetch() {
        QFETCH(bool, online);
        QFETCH(bool, cached);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, expected);
        QFETCH(QString, error);
        QFETCH(QString, cacheAfter);
        // What the screen showed before this fetch.
        t->script.projectsAnswer = "{\"data\":{\"projects\":[{\"id\":\"s\",\"name\":\"Shown\"}]}}";
        awaitTask(tracker().fetchProjects());
        const QString cachedText =
            cached ? QStringLiteral("[{\"id\":\"c\",\"name\":\"Cached\"}]") : QString();
        awaitTask(t->fx.storage.setString(QStringLiteral("cached_projects"), cachedText));

        t->monitor->online = online;
        t->script.projectsStatus = status;
        t->script.projectsAnswer = answer;
        QSignalSpy changed(&tracker(), &TrackerProvider::changed);
        auto fetching = tracker().fetchProjects();
        if (online) // an offline fetch reads the cache at once
            QVERIFY(tracker().isLoadingProjects());
        awaitTask(std::move(fetching));
        QVERIFY(!tracker().isLoadingProjects());
        QVERIFY(tracker().projectsLoaded());
        QCOMPARE(changed.count(), 2);
        if (online && status == 200 && !answer.contains("\"projects\"") && !answer.contains("yesterday"))
            expected = QStringList{};
        QCOMPARE(namesOf(tracker().projects()), expected);
        QCOMPARE(tracker().projectsError().value_or(QString()), error);
        QCOMPARE(tracker().hasProjects(), !expected.isEmpty());
        const QString after = t->fx.storage.getString(QStringLiteral("cached_projects")).value_or(QString());
        if (cacheAfter == "same")
            QCOMPARE(after, cachedText);
        else if (cacheAfter == "empty")
            QCOMPARE(after, QStringLiteral("[]"));
        else
            QVERIFY(after.contains("UI design") && after.contains("1.5"));
        QCOMPARE(log->count("TrackerProvider: fetchProjects failed: "),
                 status == 200 && !answer.contains("yesterday") ? 0 : 1);
    }

    void selectionAfterAFetch() {
        t->script.projectsAnswer = twoProjects;
        awaitTask(tracker().fetchProjects());
        tracker().selectProject(t->project("p2", "Old name of UI design"));
        awaitTask(tracker().fetchProjects());
        // Still assigned: the selected object itself stays.
        QCOMPARE(tracker().selectedProject()->name, std::optional<QString>("Old name of UI design"));

        tracker().selectProject(t->project("gone", "Gone"));
        t->monitor->online = false; // from the cache, which lacks it: kept
        awaitTask(tracker().fetchProjects());
        QCOMPARE(tracker().selectedProject()->id, std::optional<QString>("gone"));
        t->monitor->online = true; // from the server, which lacks it: dropped
        awaitTask(tracker().fetchProjects());
        QVERIFY(!tracker().selectedProject());
    }

    // A session the server continues comes back on its project: the listed one when the list has
    // it, and never over a project the user has selected.
    void restoredSelection() {
        t->script.projectsAnswer = twoProjects;
        ProjectList list(*t->projectApi, *t->connectivity, t->fx.storage);
        awaitTask(list.fetch());
        list.restoreSelection("p2", QStringLiteral("Old name of UI design"));
        QCOMPARE(list.selected()->name, std::optional<QString>("UI design"));
        QVERIFY(list.selected()->todayHours.has_value()); // the listed project, all of it

        list.select(t->project("p1", "Design"));
        list.restoreSelection("p2", QStringLiteral("UI design"));
        QCOMPARE(list.selected()->id, std::optional<QString>("p1"));
    }
};

QTEST_GUILESS_MAIN(TestTrackerProjects)
#include "tst_tracker_projects.moc"
