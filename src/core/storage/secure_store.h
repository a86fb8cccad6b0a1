#pragma once

#include "state/container.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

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

    QCoro::Task<void> saveTokens(QString accessToken, QString refreshToken);
    QCoro::Task<std::optional<QString>> accessToken();
    QCoro::Task<std::optional<QString>> refreshToken();
    QCoro::Task<void> clearSession();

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
    SecureStore();
    std::unique_ptr<Secrets> m_secrets;
};

inline const state::ValueProvider<SecureStore> secureStoreProvider{
    "secureStoreProvider", [](state::Ref&) {
        // The static instance is never freed; the provider only points at it.
        return std::shared_ptr<SecureStore>(&SecureStore::instance(), [](SecureStore*) {});
    }};

} // namespace tolvane
