#include "core/api/api_utils/log_masking.h"

#include "shared/json_depth.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace velmora {
namespace {
using json = nlohmann::ordered_json;

// Any key that names a token, a secret, a password or a code, in any case ("accessToken",
// "client_secret", "Password", "deviceCode", ...): a new field of that kind is masked before
// anyone thinks of adding it here.
bool isSecretKey(const std::string &key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const char *word : {"token", "secret", "password", "code"}) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

// A text that carries a secret in an address's query ("…/device?code=WDJB-MJHT"): the value of
// each such parameter is masked, the rest of the address stays readable.
void maskQueryParameters(json &value) {
    static const QRegularExpression parameter(
        QString::fromLatin1(
            R"re(([?&][A-Za-z0-9_.-]*(?:token|secret|password|code)[A-Za-z0-9_.-]*=)[^&#\s]*)re"),
        QRegularExpression::CaseInsensitiveOption);
    const std::string &text = value.get_ref<const std::string &>();
    if (text.find('=') == std::string::npos)
        return;
    QString masked = QString::fromStdString(text);
    // Only a text that holds such a parameter is rewritten (as UTF-8) at all.
    if (!masked.contains(parameter))
        return;
    masked.replace(parameter, QStringLiteral("\\1") + QLatin1String(logMask));
    value = masked.toStdString();
}

void maskInPlace(json &value) {
    if (value.is_string()) {
        maskQueryParameters(value);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretKey(it.key()))
                it.value() = logMask;
            else
                maskInPlace(it.value());
        }
    } else if (value.is_array()) {
        for (auto &element : value)
            maskInPlace(element);
    }
}

QString cut(QString text) {
    if (text.size() <= logBodyLimit)
        return text;
    const qsizetype total = text.size();
    text.truncate(logBodyLimit);
    return text + QStringLiteral("… (%1 characters in all)").arg(total);
}

QString maskedJson(json value) {
    maskInPlace(value);
    return cut(QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace)));
}
} // namespace

QString maskedHeaders(const HttpHeaders &headers) {
    QStringList parts;
    for (const auto &[name, value] : headers.entries()) {
        const bool secret = name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0;
        parts << name + QStringLiteral(": ") + (secret ? QString::fromLatin1(logMask) : value);
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString maskedBody(const QByteArray &body) {
    if (body.isNull())
        return QStringLiteral("null");
    // Masking and printing recurse once per level: such a text is not looked into.
    if (jsonNestingExceeds(body))
        return QStringLiteral("(%1 bytes nested deeper than %2 levels, not logged)")
            .arg(body.size())
            .arg(maxJsonDepth);
    json parsed = json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!parsed.is_discarded())
        return maskedJson(std::move(parsed));
    // Not JSON (or cut short): mask anything shaped like a secret member.
    static const QRegularExpression secret(
        QString::fromLatin1(
            R"re(("?[A-Za-z0-9_-]*(?:token|secret|password|code)[A-Za-z0-9_-]*"?\s*[:=]\s*"?)[^",}&\s]*)re"),
        QRegularExpression::CaseInsensitiveOption);
    QString text = QString::fromUtf8(body);
    text.replace(secret, QStringLiteral("\\1") + QLatin1String(logMask));
    return cut(text);
}

QString maskedBody(const ApiRequest &request) {
    if (const auto *map = std::get_if<json>(&request.body))
        return maskedJson(*map);
    if (const auto *form = std::get_if<FormData>(&request.body)) {
        FormData masked;
        for (const auto &part : form->parts()) {
            if (part.isFile())
                masked.addFile(part.name, part.filePath, part.fileName, part.contentType);
            else
                masked.addField(part.name, isSecretKey(part.name.toStdString()) ? QString::fromLatin1(logMask)
                                                                                : part.value);
        }
        return cut(masked.describe());
    }
    return QStringLiteral("null");
}

} // namespace velmora
