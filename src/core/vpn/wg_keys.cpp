#include "core/vpn/wg_keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace tolvane {

namespace {

constexpr int keyLength = 32;

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Wipes the raw private scalar when it goes out of scope.
struct WipeOnExit {
    QByteArray& bytes;
    ~WipeOnExit() { OPENSSL_cleanse(bytes.data(), size_t(bytes.size())); }
};

} // namespace

void WgKeys::clamp(QByteArray& privateKey) {
    if (privateKey.size() != keyLength)
        throw std::runtime_error("X25519 private key must be 32 bytes");
    privateKey[0] = char(quint8(privateKey[0]) & 0xF8);
    privateKey[31] = char((quint8(privateKey[31]) & 0x7F) | 0x40);
}

QByteArray WgKeys::publicKeyFor(const QByteArray& privateKey) {
    if (privateKey.size() != keyLength)
        throw std::runtime_error("X25519 private key must be 32 bytes");
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(privateKey.constData()),
        keyLength));
    if (!key)
        throw std::runtime_error("X25519 key could not be created");
    QByteArray publicKey(keyLength, '\0');
    size_t length = keyLength;
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()),
                                    &length) != 1 ||
        length != keyLength)
        throw std::runtime_error("X25519 public key could not be computed");
    return publicKey;
}

WgKeyPair WgKeys::generate() {
    QByteArray privateKey(keyLength, '\0');
    WipeOnExit wipe{privateKey};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(privateKey.data()), keyLength) != 1)
        throw std::runtime_error("secure random source failed");
    clamp(privateKey);
    const QByteArray publicKey = publicKeyFor(privateKey);
    return WgKeyPair{QString::fromLatin1(privateKey.toBase64()),
                     QString::fromLatin1(publicKey.toBase64())};
}

} // namespace tolvane
