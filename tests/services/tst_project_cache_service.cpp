#include "platform/error_reporter.h"
#include "services/project_cache_service.h"
#include "services/storage_service.h"

#include "log_capture.h"
#include "wait.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <nlohmann/json.hpp>

using namespace velmora;
using json = nlohmann::ordered_json;

namespace {
const QString key = QStringLiteral("cached_projects");

Project project(const QString &text) {
    return Project::fromJson(json::parse(text.toStdString()));
}

QString dumped(const std::vector<Project> &projects) {
    json list = json::array();
    for (const auto &p : projects)
        list.push_back(p.toJson());
    return QString::fromStdString(list.dump());
}

std::vector<Project> sampleProjects() {
    return {project(R"({"id":"p-2","name":"Website","description":"Public site","status":"active",
                        "todayHours":2,"todayHoursFormatted":"2h 0m","weekHours":7.5,
                        "weekHoursFormatted":"7h 30m","productivityPercent":81.0})"),
            project(R"({"id":"p-1","name":"Design","todayHours":5.0,"weekHours":5})"), project("{}")};
}
} // namespace

class TestProjectCacheService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    ErrorReporter reporter; // log only
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<ProjectCacheService> cache;
    std::unique_ptr<LogCapture> log;

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        storage = std::make_unique<StorageService>(dir->path(), reporter);
        awaitTask(storage->init());
        cache = std::make_unique<ProjectCacheService>(*storage);
        log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        log.reset();
        cache.reset();
        storage.reset();
        dir.reset();
    }

    void saveThenLoadKeepsEveryField() {
        const std::vector<Project> projects = sampleProjects();
        QVERIFY(awaitTask(cache->save(projects)));

        const std::vector<Project> loaded = cache->load();
        QCOMPARE(loaded.size(), projects.size());
        QCOMPARE(dumped(loaded), dumped(projects));
        // Integers stay integers and reals reals, 5.0 included.
        QVERIFY(loaded[0].todayHours->is_number_integer());
        QVERIFY(loaded[0].productivityPercent->is_number_float());
        QVERIFY(loaded[1].todayHours->is_number_float());
        QVERIFY(loaded[1].weekHours->is_number_integer());
        QVERIFY(!log->contains("decode failed"));
    }

    void storedForm() {
        QVERIFY(awaitTask(cache->save({project(R"({"id":"p-1","name":"Design","todayHours":5.0})"),
                                       project(R"({"id":"p-0","weekHours":3})")})));
        // One JSON array of the projects' own form, in the order given.
        QCOMPARE(*storage->getString(key),
                 QString(R"([{"id":"p-1","name":"Design","description":null,"status":null,"todayHours":5.0,)"
                         R"("todayHoursFormatted":null,"weekHours":null,"weekHoursFormatted":null,)"
                         R"("productivityPercent":null},{"id":"p-0","name":null,"description":null,)"
                         R"("status":null,"todayHours":null,"todayHoursFormatted":null,"weekHours":3,)"
                         R"("weekHoursFormatted":null,"productivityPercent":null}])"));
    }

    void emptyListIsStoredAsEmptyArray() {
        QVERIFY(awaitTask(cache->save(sampleProjects())));
        QVERIFY(awaitTask(cache->save({})));
        QCOMPARE(*storage->getString(key), QString("[]"));
        QVERIFY(cache->load().empty());
        QVERIFY(!log->contains("decode failed"));
    }

    void survivesReopening() {
        QVERIFY(awaitTask(cache->save(sampleProjects())));
        StorageService reopened(dir->path(), reporter);
        awaitTask(reopened.init());
        QCOMPARE(dumped(ProjectCacheService(reopened).load()), dumped(sampleProjects()));
    }

    void nothingStored_data() {
        QTest::addColumn<bool>("store");
        QTest::addColumn<QString>("text");
        QTest::newRow("key absent") << false << "";
        QTest::newRow("empty text") << true << "";
    }

    void nothingStored() {
        QFETCH(bool, store);
        QFETCH(QString, text);
        if (store)
            QVERIFY(awaitTask(storage->setString(key, text)));
        QVERIFY(cache->load().empty());
        QVERIFY(log->lines().isEmpty());
    }

    void unreadableCache_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << "[{\"id\":";
        QTest::newRow("an object") << R"({"projects":[]})";
        QTest::newRow("array of numbers") << "[1,2,3]";
        QTest::newRow("a null element") << R"([{"id":"p-1"},null])";
        QTest::newRow("name of the wrong kind") << R"([{"id":"p-1"},{"name":5}])";
        QTest::newRow("hours as text") << R"([{"todayHours":"3"}])";
    }

    void unreadableCache() {
        QFETCH(QString, text);
        QVERIFY(awaitTask(storage->setString(key, text)));

        QVERIFY(cache->load().empty());

        QList<LogCapture::Line> lines;
        for (const auto &line : log->lines())
            if (line.message.contains("decode failed"))
                lines << line;
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].category, QString("ProjectCache"));
        QVERIFY(lines[0].message.startsWith("cached projects decode failed: "));
        QVERIFY(lines[0].message.size() > QString("cached projects decode failed: ").size());
        // The stored text stays until the next successful save replaces it.
        QCOMPARE(*storage->getString(key), text);
        QVERIFY(awaitTask(cache->save(sampleProjects())));
        QCOMPARE(cache->load().size(), std::size_t(3));
    }

    void saveReportsStoreFailure() {
        // A store that could not be opened answers every write with false.
        StorageService closed(dir->filePath("never-opened"), reporter);
        ProjectCacheService unopened(closed);
        QVERIFY(!awaitTask(unopened.save(sampleProjects())));
        QVERIFY(unopened.load().empty());
    }
};

QTEST_GUILESS_MAIN(TestProjectCacheService)
#include "tst_project_cache_service.moc"
