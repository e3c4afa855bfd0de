// The stored text of the live session snapshot. The reader may refuse it with an exception; a
// snapshot it accepts must be written and read back unchanged.
#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "fixed_clock.h"
#include "fuzz_check.h"
#include "services/live_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace velmora;
    const FixedClock clock;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    LiveSession session;
    try {
        session = liveSessionFromJson(text, clock);
    } catch (const std::exception &) {
        return 0; // refused: the snapshot is dropped and logged
    }
    (void)session.elapsed();
    const std::string first = session.toJson().dump();
    try {
        const LiveSession again = liveSessionFromJson(QString::fromStdString(first), clock);
        if (!(again == session) || again.toJson().dump() != first)
            fuzzFailure("written and read back differs", first, again.toJson().dump());
    } catch (const std::exception &e) {
        fuzzFailure("what was written cannot be read back", first, e.what());
    }
    return 0;
}
