// How long the offline session store keeps the UI thread busy as the recorded list grows.
//
// The tracker changes the list after every screenshot and every activity sample while offline.
// The figures are the synchronous part of one call, the time the UI thread is blocked; the file
// write that follows runs on the preferences' writer thread and is not counted. "Cold" cases
// are those where the store must decode the stored text in full (its first call, or the first
// after another store changed the list); the others reuse the list this store last saw.

#include "platform/error_reporter.h"
#include "services/offline_session_store.h"
#include "services/storage_service.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace velmora;

namespace {
constexpr int displays = 2;
// 2024-05-01T07:30:00Z
constexpr qint64 startMicros = 1714548600000000;
constexpr qint64 minute = 60 * qint64(1000000);

// One capture a minute on two displays; optionally one activity sample per capture pass.
QList<OfflineSession> recordedSessions(int screenshots, bool withSamples, int sessionCount) {
    QList<OfflineSession> sessions;
    const int passes = screenshots / displays;
    for (int s = 0; s < sessionCount; ++s) {
        OfflineSession session;
        session.localId = QStringLiteral("local_%1").arg(startMicros + s);
        session.projectId = QStringLiteral("proj_8f14e45fceea167a5a36dedd4bea2543");
        session.projectName = QStringLiteral("Website relaunch");
        session.startedAt = DateTime::fromMicrosecondsSinceEpoch(startMicros + s * 1000 * minute);
        session.status = s + 1 == sessionCount ? QStringLiteral("recording") : QStringLiteral("pendingSync");
        sessions.append(session);
    }
    for (int pass = 0; pass < passes; ++pass) {
        OfflineSession &session = sessions[pass % sessionCount];
        const DateTime at = DateTime::fromMicrosecondsSinceEpoch(startMicros + pass * minute + 123456);
        for (int display = 0; display < displays; ++display) {
            OfflineScreenshot shot;
            shot.filePath = QStringLiteral("/home/user/.local/share/velmora/screenshots/"
                                           "screenshot_%1_%2.png")
                                .arg(at.millisecondsSinceEpoch())
                                .arg(display);
            shot.capturedAt = at;
            shot.activeApp = QStringLiteral("firefox");
            shot.timezone = QStringLiteral("Europe/Berlin");
            shot.monitorIndex = display;
            shot.monitorCount = displays;
            session.screenshots.append(shot);
        }
        if (withSamples) {
            ActivitySample sample;
            sample.windowStart = (at - std::chrono::minutes(1)).toUtc();
            sample.windowEnd = at.toUtc();
            sample.activeApp = QStringLiteral("firefox");
            sample.keyboardStrokes = 143;
            sample.mouseClicks = 21;
            sample.mouseScrolls = 40;
            sample.mouseMovements = 230;
            sample.activityPercent = 72;
            session.activities.append(sample);
        }
    }
    return sessions;
}

struct StoreFixture {
    QTemporaryDir dir;
    ErrorReporter reporter; // log only
    StorageService storage{dir.path(), reporter};
    std::unique_ptr<OfflineSessionStore> store;
    QList<OfflineSession> sessions;

    explicit StoreFixture(const benchmark::State &state) {
        QCoro::waitFor(storage.init());
        store = std::make_unique<OfflineSessionStore>(storage, Clock::system());
        sessions = recordedSessions(static_cast<int>(state.range(0)), state.range(1) != 0,
                                    static_cast<int>(state.range(2)));
        for (const OfflineSession &session : sessions)
            QCoro::waitFor(store->upsert(session));
    }
};

// The tracker's call after each capture: the current session written back in place.
void BM_Upsert(benchmark::State &state) {
    StoreFixture f(state);
    OfflineSession current = f.sessions.last();
    for (auto _ : state) {
        current.screenshots.last().uploaded = !current.screenshots.last().uploaded;
        auto task = f.store->upsert(current); // returns once the new text is handed over
        state.PauseTiming();
        QCoro::waitFor(std::move(task));
        state.ResumeTiming();
    }
    state.counters["text_kB"] = static_cast<double>(f.storage.getUtf8("offline_sessions")->size()) / 1024.0;
}

// The store as the tracker uses it: the stored text is the one this store wrote last.
void BM_LoadAll(benchmark::State &state) {
    StoreFixture f(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store->loadAll());
}

// The first read of a store, or a read after another store changed the list: a full decode.
void BM_LoadAllCold(benchmark::State &state) {
    StoreFixture f(state);
    for (auto _ : state) {
        OfflineSessionStore fresh(f.storage, Clock::system());
        benchmark::DoNotOptimize(fresh.loadAll());
    }
}

// A change right after another store changed the list: a full decode and a full encode.
void BM_UpsertCold(benchmark::State &state) {
    StoreFixture f(state);
    OfflineSession current = f.sessions.last();
    for (auto _ : state) {
        current.screenshots.last().uploaded = !current.screenshots.last().uploaded;
        OfflineSessionStore fresh(f.storage, Clock::system());
        auto task = fresh.upsert(current);
        state.PauseTiming();
        QCoro::waitFor(std::move(task));
        state.ResumeTiming();
    }
}

// The preferences' own share of a change: taking the new text and handing the file's encoding to
// the writer thread (the same text again, so only the store's work is left out).
void BM_PreferencesSetUtf8(benchmark::State &state) {
    StoreFixture f(state);
    const QByteArray text = *f.storage.getUtf8("offline_sessions");
    for (auto _ : state) {
        auto task = f.storage.setUtf8("offline_sessions", text);
        state.PauseTiming();
        QCoro::waitFor(std::move(task));
        state.ResumeTiming();
    }
}

// The tracker's call when a live upload failed: the screenshot joins the kept uploads of its time
// log, after the ones kept before it.
void BM_KeepScreenshot(benchmark::State &state) {
    StoreFixture f(state);
    OfflineScreenshot shot = f.sessions.last().screenshots.last();
    const QString timeLogId = QStringLiteral("00000000-0000-4000-8000-000000000001");
    qint64 n = 0;
    for (auto _ : state) {
        shot.filePath = QStringLiteral("/home/user/.local/share/velmora/screenshots/kept_%1.png").arg(++n);
        auto task = f.store->keepScreenshot(timeLogId, f.sessions.last().projectId, shot);
        state.PauseTiming();
        QCoro::waitFor(std::move(task));
        state.ResumeTiming();
    }
}

// Asked before every live upload: does the time log have kept items the new one must wait behind?
void BM_HasKeptUploads(benchmark::State &state) {
    StoreFixture f(state);
    const QString timeLogId = QStringLiteral("00000000-0000-4000-8000-000000000001");
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store->hasKeptUploads(timeLogId));
}

void sizes(benchmark::internal::Benchmark *b) {
    // Screenshots in the store; 20,000 is a week offline at one capture a minute on two displays.
    // Spread over ten sessions, the current one last.
    for (int screenshots : {100, 1000, 10000, 20000})
        b->Args({screenshots, 0, 10});
    b->Args({20000, 1, 10}); // the same week with one activity sample per capture
    b->Args({20000, 1, 1});  // and all of it in one session that is still recording
    b->ArgNames({"screenshots", "samples", "sessions"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Upsert)->Apply(sizes);
BENCHMARK(BM_UpsertCold)->Apply(sizes);
BENCHMARK(BM_LoadAll)->Apply(sizes);
BENCHMARK(BM_LoadAllCold)->Apply(sizes);
// Its timed part is tiny beside the file write it waits for untimed: a fixed number of rounds
// keeps the run short.
BENCHMARK(BM_PreferencesSetUtf8)->Apply(sizes)->Iterations(50);
BENCHMARK(BM_KeepScreenshot)->Apply(sizes);
BENCHMARK(BM_HasKeptUploads)->Apply(sizes);
} // namespace

int main(int argc, char **argv) {
    // Local date-times are formatted through the time-zone rules; measure with a real zone.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", "Europe/Berlin");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
