#pragma once

#include "core/storage/secure_store.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <utility>

namespace tolvane {

// The installation's WireGuard identity, as the Base64 texts configuration files use.
struct WgKeyPair {
    QString privateKey;
    QString publicKey;
};

// The single place that creates or returns the installation's X25519 key pair.
class WgKeys {
public:
    // Both stored entries present: returned as they are. Otherwise a new pair replaces both.
    static QCoro::Task<WgKeyPair> ensure(SecureStore& store);

    // The same rule over any store with wgPrivateKey(), wgPublicKey() and saveWgKeys().
    template <class Store>
    static QCoro::Task<WgKeyPair> ensureIn(Store& store);

    // A fresh pair from the secure random source. Throws std::runtime_error when it fails.
    static WgKeyPair generate();

    // The X25519 public key of a 32-byte private scalar (clamped by X25519 itself).
    // Throws std::runtime_error for a wrong length or a failing crypto library.
    static QByteArray publicKeyFor(const QByteArray& privateKey);

    // Clears the low three bits of byte 0 and the top bit of byte 31, sets bit 6 of byte 31.
    static void clamp(QByteArray& privateKey);
};

template <class Store>
QCoro::Task<WgKeyPair> WgKeys::ensureIn(Store& store) {
    std::optional<QString> privateKey = co_await store.wgPrivateKey();
    std::optional<QString> publicKey = co_await store.wgPublicKey();
    if (privateKey && publicKey)
        co_return WgKeyPair{std::move(*privateKey), std::move(*publicKey)};
    WgKeyPair pair = generate();
    co_await store.saveWgKeys(pair.privateKey, pair.publicKey);
    co_return pair;
}

// Inline, so code that never calls it does not link against SecureStore.
inline QCoro::Task<WgKeyPair> WgKeys::ensure(SecureStore& store) {
    return ensureIn(store);
}

} // namespace tolvane
