#pragma once

#include "state/container.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tolvane {

class Secrets;

// The one place that keeps state across runs: credentials and identities in the protected
// store, flags and the last location in the preferences. Nothing is cached; every read goes to
// the underlying store.
class SecureStore {
public:
    static SecureStore& instance();

    // The tokens of a new session (a sign-in).
    QCoro::Task<void> saveTokens(QString accessToken, QString refreshToken);
    QCoro::Task<std::optional<QString>> accessToken();
    QCoro::Task<std::optional<QString>> refreshToken();
    QCoro::Task<void> clearSession();

    // Moves on at every end and start of a session (retireSession, clearSession, saveTokens),
    // when the call is made. Token writes and removals take effect in the order they were asked.
    std::uint64_t sessionGeneration() const { return m_sessionGeneration; }
    // A sign-out has begun: the tokens stay readable until clearSession (the sign-out still sends
    // them), but nothing begun before may store tokens any more.
    void retireSession() { ++m_sessionGeneration; }
    // Refreshed tokens, stored only while `generation` is still the current one. False, storing
    // nothing, when the session it belongs to has ended.
    QCoro::Task<bool> replaceTokens(QString accessToken, QString refreshToken,
                                    std::uint64_t generation);

    QCoro::Task<void> saveWgKeys(QString privateKey, QString publicKey);
    QCoro::Task<std::optional<QString>> wgPrivateKey();
    QCoro::Task<std::optional<QString>> wgPublicKey();

    QCoro::Task<void> saveDeviceId(QString id);
    QCoro::Task<std::optional<QString>> deviceId();
    QCoro::Task<void> clearDeviceId();

    QCoro::Task<void> setLastLocationId(QString id);
    QCoro::Task<void> setLastLocation(QJsonObject location);
    QCoro::Task<std::optional<QJsonObject>> lastLocation();

    QCoro::Task<bool> onboardingDone();
    QCoro::Task<void> setOnboardingDone();
    QCoro::Task<bool> privacyNoticeAccepted();
    QCoro::Task<void> setPrivacyNoticeAccepted();

    ~SecureStore();

private:
    class Turns;

    SecureStore();
    QCoro::Task<void> writeTokens(QString accessToken, QString refreshToken);
    QCoro::Task<void> removeTokens();

    std::unique_ptr<Secrets> m_secrets;
    std::uint64_t m_sessionGeneration = 0;
    // Token writes and removals one after another, in the order they were asked.
    std::unique_ptr<Turns> m_tokenTurns;
};

inline const state::ValueProvider<SecureStore> secureStoreProvider{
    "secureStoreProvider", [](state::Ref&) {
        // The static instance is never freed; the provider only points at it.
        return std::shared_ptr<SecureStore>(&SecureStore::instance(), [](SecureStore*) {});
    }};

} // namespace tolvane
