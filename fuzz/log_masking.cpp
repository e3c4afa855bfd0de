// A request or answer body on its way into the developer log. Whatever it holds, masking must
// not fail; a JSON body must come out as JSON whose secret members all read "***", and the same
// whether it is masked as received bytes or as the body of a request; a body nested too deeply
// is not looked into at all.
#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/api/api_utils/log_masking.h"
#include "shared/json_depth.h"
#include "fuzz_check.h"

namespace {
using namespace velmora;
using json = nlohmann::ordered_json;

// Any key naming a token, a secret, a password or a code, in any case.
bool isSecretKey(const std::string &key) {
    std::string lower(key);
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char *word : {"token", "secret", "password", "code"}) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

void requireMasked(const json &value, const std::string &logged) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretKey(it.key()) && *it != velmora::logMask)
                fuzzFailure("a secret member is logged", it.key(), logged);
            requireMasked(*it, logged);
        }
    } else if (value.is_array()) {
        for (const json &element : value)
            requireMasked(element, logged);
    }
}

// Lines "name=value" of the input as form fields, for the form path of the request masker.
FormData formFrom(const QByteArray &bytes) {
    FormData form;
    for (const QByteArray &line : bytes.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QString name = QString::fromUtf8(line.left(equals));
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        if (name.startsWith(QLatin1Char('@')))
            form.addFile(name.mid(1), value, QStringLiteral("shot.png"), QStringLiteral("image/png"));
        else
            form.addField(name, value);
    }
    return form;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString masked = maskedBody(body);
    if (jsonNestingExceeds(body)) {
        if (!masked.contains(QStringLiteral("not logged")))
            fuzzFailure("a body nested too deeply was looked into", masked.toStdString());
        return 0;
    }

    const json parsed = json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!parsed.is_discarded()) {
        ApiRequest request;
        request.body = parsed;
        const QString maskedRequest = maskedBody(request);
        if (maskedRequest != masked)
            fuzzFailure("bytes and request mask differently", masked.toStdString(),
                        maskedRequest.toStdString());
        if (masked.size() <= logBodyLimit) {
            const std::string logged = masked.toStdString();
            const json reread = json::parse(logged, nullptr, false);
            if (reread.is_discarded())
                fuzzFailure("a masked JSON body is not JSON", logged);
            requireMasked(reread, logged);
        }
    }

    ApiRequest formRequest;
    formRequest.body = formFrom(body);
    (void)maskedBody(formRequest);

    HttpHeaders headers;
    for (const QByteArray &line : body.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            headers.set(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 1)));
    }
    (void)maskedHeaders(headers);
    return 0;
}
