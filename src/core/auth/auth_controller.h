#pragma once

#include "core/auth/auth_state.h"
#include "state/container.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvane {

class ApiClient;
class SecureStore;

// Who is signed in on this installation, and whether it holds one of the account's device slots.
class AuthController : public state::Notifier<AuthState> {
public:
    AuthState build() override;

    QCoro::Task<void> requestOtp(QString email);
    QCoro::Task<void> verifyOtp(QString email, QString code);
    QCoro::Task<void> continueAsGuest();
    QCoro::Task<void> registerThisDevice();
    QCoro::Task<void> logout();
    QCoro::Task<void> deleteAccount();
    QCoro::Task<bool> setMarketingOptIn(bool value);

private:
    QCoro::Task<void> bootstrap();
    QCoro::Task<QJsonObject> signInPost(QJsonObject body);
    QCoro::Task<void> handleSession(QJsonObject session);
    QCoro::Task<void> afterSignIn();

    // Every published state goes through here, so that late answers can tell whether the
    // session they belong to is still the current one.
    void publish(AuthState next);

    ApiClient& api() const;
    SecureStore& store() const;

    std::uint64_t m_sessionEpoch = 0;
};

inline const state::NotifierProvider<AuthController> authControllerProvider{
    "authControllerProvider"};

// The address a one-time code was last sent to.
inline const state::StateProvider<std::optional<QString>> pendingEmailProvider{
    "pendingEmailProvider"};

} // namespace tolvane
