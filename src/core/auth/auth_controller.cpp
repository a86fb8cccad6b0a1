#include "core/auth/auth_controller.h"

#include "state/detach.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/auth/device_info.h"
#include "core/models/type_error.h"
#include "core/storage/secure_store.h"
#include "core/telemetry_no_ops/apps_flyer_service.h"
#include "core/telemetry_no_ops/push_service.h"
#include "tolvane/platform/log.h"

#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

QString requiredText(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw TypeError(u"'%1' is missing or not text"_s.arg(key).toStdString());
    return value.toString();
}

QJsonObject requiredObject(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        throw TypeError(u"'%1' is missing or not an object"_s.arg(key).toStdString());
    return value.toObject();
}

} // namespace

AuthState AuthController::build() {
    api().onSessionExpired = [this] { publish(AuthLoggedOut{}); };
    scheduleMicrotask([this] { detach("session restore", bootstrap()); });
    return AuthUnknown{};
}

ApiClient& AuthController::api() const {
    return ref().read(apiClientProvider);
}

SecureStore& AuthController::store() const {
    return ref().read(secureStoreProvider);
}

void AuthController::publish(AuthState next) {
    const AuthLoggedIn* before = loggedIn(state());
    const AuthLoggedIn* after = loggedIn(next);
    // A new session, or the end of one: answers started under the old one no longer apply.
    if (before && (!after || after->user.id() != before->user.id()))
        ++m_sessionEpoch;
    setState(std::move(next));
}

QCoro::Task<void> AuthController::bootstrap() {
    bool rejected = false;
    try {
        const std::optional<QString> token = co_await store().accessToken();
        if (!token) {
            publish(AuthLoggedOut{});
            co_return;
        }
        const QJsonObject me = co_await api().getJson(u"/v1/me"_s);
        User user = User::fromJson(requiredObject(me, u"user"_s));
        // Absent or an object: this installation holds a slot; null: it does not.
        const bool deviceRegistered = !(me.contains(u"device"_s) && me.value(u"device"_s).isNull());
        publish(AuthLoggedIn{std::move(user), deviceRegistered});
        co_await afterSignIn();
        co_return;
    } catch (const ApiException& e) {
        rejected = e.statusCode() == 401;
        // Refused: the stored session goes. Otherwise signed out for this run, stored values
        // kept, so that the next start tries again instead of a splash for ever.
        qCWarning(lcAuth()).noquote() << "session not restored:" << e.toString();
    } catch (...) {
        // The store could not be read or the answer was malformed: as above, values kept.
        qCWarning(lcAuth()).noquote() << "session not restored:" << describeException();
    }
    if (rejected) {
        try {
            co_await store().clearSession();
        } catch (...) {
            // Signed out all the same; the next start meets the refusal again.
            qCWarning(lcStore()).noquote() << "refused session not cleared:" << describeException();
        }
    }
    publish(AuthLoggedOut{});
}

QCoro::Task<void> AuthController::requestOtp(QString email) {
    // (built before the await: GCC 12 miscompiles string literals inside co_await expressions)
    const QJsonObject body{{u"email"_s, email}};
    co_await api().postJson(u"/v1/auth/otp/request"_s, body, true);
    ref().set(pendingEmailProvider, std::optional<QString>(email));
}

QCoro::Task<void> AuthController::verifyOtp(QString email, QString code) {
    const QJsonObject device = co_await deviceDescription(store());
    const QJsonObject body{{u"email"_s, email},
                           {u"code"_s, code},
                           {u"device"_s, device},
                           {u"allowDeviceless"_s, true}};
    const QJsonObject session = co_await signInPost(body);
    co_await handleSession(session);
}

QCoro::Task<QJsonObject> AuthController::signInPost(QJsonObject body) {
    const AuthLoggedIn* current = loggedIn(state());
    if (current && current->user.isGuest()) {
        // Linking the guest account to an address: a fresh bearer token when possible.
        co_await api().refreshTokens();
        try {
            co_return co_await api().postJson(u"/v1/auth/otp/verify"_s, body);
        } catch (const ApiException& e) {
            // Only a refused guest token falls back to a plain sign-in.
            if (e.statusCode() != 401 || e.error() != u"unauthorized"_s)
                throw;
        }
    }
    co_return co_await api().postJson(u"/v1/auth/otp/verify"_s, body, true);
}

QCoro::Task<void> AuthController::continueAsGuest() {
    const QJsonObject device = co_await deviceDescription(store());
    const QJsonObject body{{u"device"_s, device}};
    const QJsonObject session = co_await api().postJson(u"/v1/auth/guest"_s, body, true);
    co_await handleSession(session);
}

QCoro::Task<void> AuthController::registerThisDevice() {
    const std::optional<QString> refreshToken = co_await store().refreshToken();
    const QJsonObject device = co_await deviceDescription(store());
    QJsonObject body{{u"device"_s, device}};
    if (refreshToken)
        body.insert(u"refreshToken"_s, *refreshToken);
    const QJsonObject session = co_await api().postJson(u"/v1/me/devices"_s, body);
    co_await handleSession(session);
}

QCoro::Task<void> AuthController::handleSession(QJsonObject session) {
    co_await store().saveTokens(requiredText(session, u"accessToken"_s),
                                requiredText(session, u"refreshToken"_s));
    const QJsonValue device = session.value(u"device"_s);
    if (device.isObject()) {
        const QJsonValue id = device.toObject().value(u"id"_s);
        if (id.isString())
            co_await store().saveDeviceId(id.toString());
    }
    User user = User::fromJson(requiredObject(session, u"user"_s));
    const bool limitReached = session.value(u"deviceLimitReached"_s).toBool(false);
    publish(AuthLoggedIn{std::move(user), !limitReached});
    ref().set(pendingEmailProvider, std::optional<QString>());
    co_await afterSignIn();
}

QCoro::Task<void> AuthController::afterSignIn() {
    const AuthLoggedIn* current = loggedIn(state());
    if (current)
        detach("attribution sign-in hook",
               ref().read(appsFlyerServiceProvider).onSignedIn(current->user.id()));
    // While this installation has no slot the push sign-in waits for a later grant.
    current = loggedIn(state());
    if (!(current && !current->deviceRegistered))
        detach("push sign-in hook", ref().read(pushServiceProvider).onLoggedIn());
    co_return;
}

QCoro::Task<void> AuthController::logout() {
    // First, so that nothing begun before (a request, a token refresh) stores tokens again.
    api().endSession();
    co_await ref().read(pushServiceProvider).onLoggedOut();
    std::optional<QString> refreshToken;
    try {
        refreshToken = co_await store().refreshToken();
    } catch (...) {
        // The service's session then ends on its own; the local one ends below.
        qCWarning(lcStore()).noquote()
            << "refresh token unreadable at sign-out:" << describeException();
    }
    if (refreshToken) {
        try {
            const QJsonObject body{{u"refreshToken"_s, *refreshToken}};
            co_await api().postJson(u"/v1/auth/logout"_s, body);
        } catch (const ApiException& e) {
            // Signing out never depends on the service.
            qCInfo(lcAuth()).noquote() << "the service did not end the session:" << e.toString();
        }
    }
    co_await store().clearSession();
    publish(AuthLoggedOut{});
}

QCoro::Task<void> AuthController::deleteAccount() {
    co_await ref().read(pushServiceProvider).onLoggedOut();
    co_await api().deleteJson(u"/v1/me"_s);
    api().endSession();
    co_await store().clearSession();
    co_await store().clearDeviceId();
    publish(AuthLoggedOut{});
}

QCoro::Task<bool> AuthController::setMarketingOptIn(bool value) {
    const AuthLoggedIn* current = loggedIn(state());
    if (!current)
        co_return false;
    const QString userId = current->user.id();
    const std::uint64_t epoch = m_sessionEpoch;
    try {
        const QJsonObject body{{u"marketingOptIn"_s, value}};
        co_await api().putJson(u"/v1/me/notifications"_s, body);
    } catch (const ApiException&) {
        co_return false;
    }
    // The answer may arrive after a sign-out or another account's sign-in: it must not bring
    // a signed-in state back, nor touch another account's user.
    current = loggedIn(state());
    if (current && epoch == m_sessionEpoch && current->user.id() == userId)
        publish(AuthLoggedIn{current->user.copyWith(value), current->deviceRegistered});
    co_return true;
}

} // namespace tolvane
