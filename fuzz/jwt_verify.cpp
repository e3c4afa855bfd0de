// Access tokens as clients present them. The first byte picks how the rest is used:
//  even: the rest is the token, as sent (forged, cut, re-encoded…);
//  odd:  the rest is "<header JSON>\n<payload JSON>", made into a token signed with the server's
//        key, so the checks after the signature (algorithm, subject, expiry) are reached too.
// Verification must never fail hard, and a token is valid only when its signature is right.
#include <QByteArray>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "jwt_signer.h"

namespace {
using velmora::server::JwtSigner;

const QByteArray key = QByteArrayLiteral("fuzzing-key-fuzzing-key-fuzzing-key-0123");
constexpr qint64 now = 1714555800;

QByteArray base64Url(const QByteArray &bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const JwtSigner signer(key);
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));
    QString token;
    bool signedHere = false;
    if (data[0] % 2 == 0) {
        token = QString::fromUtf8(rest);
    } else {
        const qsizetype newline = rest.indexOf('\n');
        const QByteArray header = newline < 0 ? rest : rest.left(newline);
        const QByteArray payload = newline < 0 ? QByteArray() : rest.mid(newline + 1);
        const QByteArray input = base64Url(header) + '.' + base64Url(payload);
        const QByteArray signature = QMessageAuthenticationCode::hash(input, key, QCryptographicHash::Sha256);
        token = QString::fromLatin1(input + '.' + base64Url(signature));
        signedHere = true;
    }
    const JwtSigner::Verified verified = signer.verify(token, now);
    const bool passed =
        verified.check == JwtSigner::Check::valid || verified.check == JwtSigner::Check::expired;
    if (passed && !signedHere) {
        // A token from the input itself passed: it must carry a signature made with the key.
        const QList<QByteArray> parts = token.toLatin1().split('.');
        const QByteArray expected = QMessageAuthenticationCode::hash(parts.value(0) + '.' + parts.value(1),
                                                                     key, QCryptographicHash::Sha256);
        if (QByteArray::fromBase64(parts.value(2), QByteArray::Base64UrlEncoding) != expected)
            fuzzFailure("a token not signed with the key passed", token.toStdString());
    }
    if (passed && verified.subject.isEmpty() && !signedHere)
        fuzzFailure("a token passed without a subject", token.toStdString());
    return 0;
}
