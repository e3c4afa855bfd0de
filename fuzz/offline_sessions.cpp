// The stored text of the offline session list, as the preferences hold it after any damage a
// crash, an older or newer build or a hand edit can do. The reader may refuse it with an
// exception; a list it accepts must be written and read back to the same text.
#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "fixed_clock.h"
#include "fuzz_check.h"
#include "services/offline_session.h"

namespace {
using namespace velmora;
using json = nlohmann::ordered_json;

std::string written(const QList<OfflineSession> &sessions) {
    json list = json::array();
    for (const OfflineSession &session : sessions) {
        list.push_back(session.toJson());
        // What the store and the sync ask of every record read.
        (void)session.uploadedCount();
        (void)session.isPending();
        (void)session.hasKnownKind();
    }
    return list.dump();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const FixedClock clock;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QList<OfflineSession> sessions;
    try {
        sessions = offlineSessionsFromJson(text, clock);
    } catch (const std::exception &) {
        return 0; // refused: the store keeps the text aside
    }
    const std::string first = written(sessions);
    try {
        const std::string second = written(offlineSessionsFromJson(QString::fromStdString(first), clock));
        if (second != first)
            fuzzFailure("written and read back differs", first, second);
    } catch (const std::exception &e) {
        fuzzFailure("what was written cannot be read back", first, e.what());
    }
    return 0;
}
