#include "secrets.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QUuid>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace velmora::server::secrets {
namespace {
constexpr char userCodeAlphabet[] = "BCDFGHJKLMNPQRSTVWXZ";
constexpr int userCodeAlphabetSize = sizeof(userCodeAlphabet) - 1;
constexpr char passwordAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr int passwordAlphabetSize = sizeof(passwordAlphabet) - 1;
} // namespace

QByteArray randomBytes(int count) {
    std::vector<quint32> words((count + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    QByteArray out(count, Qt::Uninitialized);
    std::memcpy(out.data(), words.data(), static_cast<std::size_t>(count));
    return out;
}

QByteArray base64Url(const QByteArray &bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString randomToken(int bytes) {
    return QString::fromLatin1(base64Url(randomBytes(bytes)));
}

QString randomUserCode() {
    QString code;
    QRandomGenerator *generator = QRandomGenerator::system();
    for (int i = 0; i < 8; ++i) {
        if (i == 4)
            code += QLatin1Char('-');
        code += QLatin1Char(userCodeAlphabet[generator->bounded(userCodeAlphabetSize)]);
    }
    return code;
}

QString normalizeUserCode(const QString &typed) {
    QString letters;
    for (const QChar c : typed) {
        if (c.isLetter())
            letters += c.toUpper();
        else if (c != QLatin1Char('-') && !c.isSpace())
            return {};
    }
    if (letters.size() != 8)
        return {};
    return letters.left(4) + QLatin1Char('-') + letters.mid(4);
}

QString randomPassword(int length) {
    QString out;
    QRandomGenerator *generator = QRandomGenerator::system();
    for (int i = 0; i < length; ++i)
        out += QLatin1Char(passwordAlphabet[generator->bounded(passwordAlphabetSize)]);
    return out;
}

QString randomUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray sha256Hex(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

void writePrivateFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    // Created with owner-only permissions, so the content is never readable by others, not even
    // for a moment.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw std::runtime_error("cannot create " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    if (file.write(content) != content.size() || !file.flush()) {
        file.remove();
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

} // namespace velmora::server::secrets
