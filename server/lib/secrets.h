#pragma once

#include <QByteArray>
#include <QString>

// Random values and the small cryptographic helpers the server's credentials are made of. All
// randomness comes from the operating system's generator (QRandomGenerator::system()).
namespace velmora::server::secrets {

QByteArray randomBytes(int count);
QByteArray base64Url(const QByteArray &bytes); // no padding
// 32 random bytes as base64url text: device codes, refresh tokens, session cookies.
QString randomToken(int bytes = 32);
// "BCDF-GHJK": eight letters without vowels (no words, nothing to misread), as a person types it.
QString randomUserCode();
// Upper-cases and drops everything but letters, then puts the dash back: "bcdf ghjk" reads as
// "BCDF-GHJK". Empty when the text cannot be a user code.
QString normalizeUserCode(const QString &typed);
QString randomPassword(int length = 20);
QString randomUuid();
QByteArray sha256Hex(const QByteArray &bytes);
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);
// Creates a new file that only its owner can read and write. Fails when the file exists.
void writePrivateFile(const QString &path, const QByteArray &content);

} // namespace velmora::server::secrets
