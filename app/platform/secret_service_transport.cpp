#include "platform/secret_service_transport.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

namespace velmora {

namespace {

constexpr int groupBytes = 128; // the 1024-bit prime
constexpr int keyBytes = 16;
constexpr int blockBytes = 16;

struct BnFree {
    void operator()(BIGNUM *n) const { BN_clear_free(n); }
};
struct BnCtxFree {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
struct KdfCtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn fromBytes(const QByteArray &bytes) {
    return Bn(
        BN_bin2bn(reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size()), nullptr));
}

QByteArray toBytes(const BIGNUM *n, int padTo = 0) {
    const int size = std::max(BN_num_bytes(n), padTo);
    QByteArray out(size, '\0');
    if (padTo > 0)
        BN_bn2binpad(n, reinterpret_cast<unsigned char *>(out.data()), size);
    else
        BN_bn2bin(n, reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

void wipe(QByteArray &bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

Bn prime() {
    return Bn(BN_get_rfc2409_prime_1024(nullptr));
}

} // namespace

std::optional<SecretTransport> SecretTransport::create() {
    const Bn p = prime();
    Bn generator(BN_new());
    Bn x(BN_new());
    Bn y(BN_new());
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!p || !generator || !x || !y || !ctx || !BN_set_word(generator.get(), 2))
        return std::nullopt;
    // A private exponent below p/2, as libsecret draws it.
    if (!BN_priv_rand(x.get(), 1024 - 1, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) || BN_is_zero(x.get()))
        return std::nullopt;
    if (!BN_mod_exp(y.get(), generator.get(), x.get(), p.get(), ctx.get()))
        return std::nullopt;
    SecretTransport transport;
    transport.m_private = toBytes(x.get(), groupBytes);
    transport.m_public = toBytes(y.get());
    return transport;
}

SecretTransport::SecretTransport(SecretTransport &&other) noexcept
    : m_private(std::move(other.m_private)), m_public(std::move(other.m_public)),
      m_key(std::move(other.m_key)) {}

SecretTransport &SecretTransport::operator=(SecretTransport &&other) noexcept {
    if (this != &other) {
        wipe(m_private);
        wipe(m_key);
        m_private = std::move(other.m_private);
        m_public = std::move(other.m_public);
        m_key = std::move(other.m_key);
    }
    return *this;
}

SecretTransport::~SecretTransport() {
    wipe(m_private);
    wipe(m_key);
}

bool SecretTransport::agree(const QByteArray &peerPublicKey) {
    wipe(m_key);
    if (peerPublicKey.isEmpty() || peerPublicKey.size() > groupBytes || m_private.isEmpty())
        return false;
    const Bn p = prime();
    const Bn peer = fromBytes(peerPublicKey);
    const Bn x = fromBytes(m_private);
    Bn limit(BN_dup(p.get()));
    Bn shared(BN_new());
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!p || !peer || !x || !limit || !shared || !ctx || !BN_sub_word(limit.get(), 1))
        return false;
    // 1 < y < p - 1: anything else gives a key an eavesdropper knows.
    if (BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), limit.get()) >= 0)
        return false;
    if (!BN_mod_exp(shared.get(), peer.get(), x.get(), p.get(), ctx.get()))
        return false;
    // Padded to the prime's length before the derivation, as both ends of the bus do. No salt
    // (RFC 5869: a hash's length of zeros) and no info.
    QByteArray ikm = toBytes(shared.get(), groupBytes);
    QByteArray key(keyBytes, '\0');
    std::unique_ptr<EVP_PKEY_CTX, KdfCtxFree> kdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    size_t keyLength = keyBytes;
    const bool derived =
        kdf && EVP_PKEY_derive_init(kdf.get()) > 0 && EVP_PKEY_CTX_set_hkdf_md(kdf.get(), EVP_sha256()) > 0 &&
        EVP_PKEY_CTX_set1_hkdf_key(kdf.get(), reinterpret_cast<const unsigned char *>(ikm.constData()),
                                   int(ikm.size())) > 0 &&
        EVP_PKEY_derive(kdf.get(), reinterpret_cast<unsigned char *>(key.data()), &keyLength) > 0 &&
        keyLength == keyBytes;
    wipe(ikm);
    if (!derived) {
        wipe(key);
        return false;
    }
    m_key = key;
    wipe(key);
    return true;
}

std::optional<SecretTransport::Sealed> SecretTransport::seal(const QByteArray &plain) const {
    if (!isAgreed())
        return std::nullopt;
    Sealed out;
    out.iv = QByteArray(blockBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.iv.data()), blockBytes) != 1)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    out.value = QByteArray(plain.size() + blockBytes, '\0');
    int written = 0;
    int last = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(m_key.constData()),
                           reinterpret_cast<const unsigned char *>(out.iv.constData())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.value.data()), &written,
                          reinterpret_cast<const unsigned char *>(plain.constData()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.value.data()) + written,
                            &last) != 1)
        return std::nullopt;
    out.value.resize(written + last);
    return out;
}

std::optional<QByteArray> SecretTransport::open(const QByteArray &iv, const QByteArray &value) const {
    if (!isAgreed() || iv.size() != blockBytes || value.isEmpty() || value.size() % blockBytes != 0)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    QByteArray plain(value.size() + blockBytes, '\0');
    int written = 0;
    int last = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(m_key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &written,
                          reinterpret_cast<const unsigned char *>(value.constData()),
                          int(value.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + written, &last) !=
            1) {
        wipe(plain);
        return std::nullopt;
    }
    plain.resize(written + last);
    return plain;
}

} // namespace velmora
