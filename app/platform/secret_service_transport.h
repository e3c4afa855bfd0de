#pragma once

#include <QByteArray>

#include <optional>

#include "velmora_app_export.h"

namespace velmora {

// The encryption of secrets on their way over the session bus, as the Secret Service and libsecret
// negotiate it ("dh-ietf1024-sha256-aes128-cbc-pkcs7"): a Diffie-Hellman exchange in the 1024-bit
// MODP group of RFC 2409, the shared secret (padded to the group's 128 bytes) through HKDF-SHA256
// into an AES-128 key, each secret sent AES-128-CBC with PKCS#7 padding under a fresh IV. Anyone
// listening on the bus sees only the public keys and the ciphertext.
class VELMORA_APP_EXPORT SecretTransport {
public:
    static constexpr const char *algorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

    // A fresh key pair; nothing when the random source fails.
    static std::optional<SecretTransport> create();
    SecretTransport(SecretTransport &&other) noexcept;
    SecretTransport &operator=(SecretTransport &&other) noexcept;
    SecretTransport(const SecretTransport &) = delete;
    SecretTransport &operator=(const SecretTransport &) = delete;
    ~SecretTransport();

    // Ours, as OpenSession's input: the unsigned big-endian number.
    const QByteArray &publicKey() const { return m_public; }
    // Takes the service's public key from OpenSession's output; false when it is not a valid one
    // (outside 1 < y < p - 1), in which case nothing may be sent.
    bool agree(const QByteArray &peerPublicKey);
    bool isAgreed() const { return m_key.size() == 16; }

    struct Sealed {
        QByteArray iv;    // the Secret's parameters
        QByteArray value; // its value
    };
    std::optional<Sealed> seal(const QByteArray &plain) const;
    // Nothing when the IV, the length or the padding is wrong (a wrong key shows as bad padding).
    std::optional<QByteArray> open(const QByteArray &iv, const QByteArray &value) const;

private:
    SecretTransport() = default;

    QByteArray m_private;
    QByteArray m_public;
    QByteArray m_key;
};

} // namespace velmora
