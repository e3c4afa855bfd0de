// An answer body, as the API client hands it over, fed to one model's decoder (which one is
// picked by the build). A decoder may refuse the text with an exception; what it accepts must
// be written and read back to the same JSON, because the models are also how answers are kept.
#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "fuzz_check.h"

#if defined(FUZZ_MODEL_API_RESPONSE)
#include "core/api/models/api_response.h"
#elif defined(FUZZ_MODEL_AUTH_INIT)
#include "core/api/models/auth_init_response_model.h"
#elif defined(FUZZ_MODEL_AUTH_POLL)
#include "core/api/models/auth_poll_response_model.h"
#elif defined(FUZZ_MODEL_PROJECT_MODEL)
#include "core/api/models/project_model.h"
#elif defined(FUZZ_MODEL_TRACKING_START)
#include "core/api/models/tracking_start_model.h"
#elif defined(FUZZ_MODEL_USER_PROFILE)
#include "core/api/models/user_profile_model.h"
#else
#error "no model picked"
#endif

namespace {
using namespace velmora;

template <typename Decode> void decodeAndRoundTrip(const QString &text, Decode decode) {
    decltype(decode(text)) model;
    try {
        model = decode(text);
    } catch (const std::exception &) {
        return; // refused: the caller reports a decoding failure
    }
    const std::string written = model.toJson().dump();
    try {
        const std::string again = decode(QString::fromStdString(written)).toJson().dump();
        if (again != written)
            fuzzFailure("written and read back differs", written, again);
    } catch (const std::exception &e) {
        fuzzFailure("what was written cannot be read back", written, e.what());
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
#if defined(FUZZ_MODEL_API_RESPONSE)
    decodeAndRoundTrip(text, apiResponseFromJson);
#elif defined(FUZZ_MODEL_AUTH_INIT)
    decodeAndRoundTrip(text, authInitResponseModelFromJson);
#elif defined(FUZZ_MODEL_AUTH_POLL)
    decodeAndRoundTrip(text, authPollResponseModelFromJson);
    decodeAndRoundTrip(text, authPollDataFromJson);
    decodeAndRoundTrip(text, authUserFromJson);
#elif defined(FUZZ_MODEL_PROJECT_MODEL)
    decodeAndRoundTrip(text, projectModelFromJson);
#elif defined(FUZZ_MODEL_TRACKING_START)
    decodeAndRoundTrip(text, trackingStartModelFromJson);
#elif defined(FUZZ_MODEL_USER_PROFILE)
    decodeAndRoundTrip(text, userProfileModelFromJson);
#endif
    return 0;
}
