#include "core/storage/secure_store.h"

#include "core/models/json_fields.h"
#include "core/models/models.h"
#include "core/storage/preferences.h"
#include "core/storage/secrets.h"
#include "tolvane/platform/platform_error.h"

#include <QJsonDocument>
#include <QObject>
#include <QTimer>

#include <coroutine>
#include <deque>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

// Protected entries.
const QString accessTokenKey = u"accessToken"_s;
const QString refreshTokenKey = u"refreshToken"_s;
const QString wgPrivateKeyKey = u"wgPrivateKey"_s;
const QString wgPublicKeyKey = u"wgPublicKey"_s;
const QString deviceIdKey = u"deviceId"_s;

// Preferences.
const QString lastLocationIdKey = u"lastLocationId"_s;
const QString lastLocationJsonKey = u"lastLocationJson"_s;
const QString onboardingDoneKey = u"onboardingDone"_s;
const QString privacyNoticeKey = u"privacyNoticeAcceptedV2"_s;

void checkPreferences(const QSettings& settings) {
    if (settings.status() != QSettings::NoError)
        throw platform::PlatformError(u"preferences_error"_s,
                                      settings.status() == QSettings::AccessError
                                          ? u"the preferences cannot be accessed"_s
                                          : u"the preferences are malformed"_s);
}

void setPreference(const QString& key, const QVariant& value) {
    const auto settings = openPreferences();
    settings->setValue(key, value);
    settings->sync();
    checkPreferences(*settings);
}

QVariant preference(const QString& key) {
    const auto settings = openPreferences();
    if (settings->status() == QSettings::AccessError)
        checkPreferences(*settings);
    return settings->value(key);
}

} // namespace

// Hands out turns one at a time, first asked first served. A waiter resumes from the event
// loop, never inside the caller that ends its turn.
class SecureStore::Turns {
public:
    auto take() {
        struct Awaiter {
            Turns* turns;
            bool await_ready() const noexcept {
                if (turns->m_busy)
                    return false;
                turns->m_busy = true;
                return true;
            }
            void await_suspend(std::coroutine_handle<> waiter) {
                turns->m_waiting.push_back(waiter);
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

    // The next waiter has the turn (it stays busy), or no one.
    void give() {
        if (m_waiting.empty()) {
            m_busy = false;
            return;
        }
        const std::coroutine_handle<> next = m_waiting.front();
        m_waiting.pop_front();
        QTimer::singleShot(0, &m_context, [next] { next.resume(); });
    }

private:
    QObject m_context; // the timers' receiver: none fires once the store is gone
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

SecureStore& SecureStore::instance() {
    static SecureStore store;
    return store;
}

SecureStore::SecureStore()
    : m_secrets(std::make_unique<Secrets>())
    , m_tokenTurns(std::make_unique<Turns>()) {}

SecureStore::~SecureStore() = default;

QCoro::Task<void> SecureStore::writeTokens(QString accessToken, QString refreshToken) {
    co_await m_tokenTurns->take();
    try {
        co_await m_secrets->write(accessTokenKey, std::move(accessToken));
        co_await m_secrets->write(refreshTokenKey, std::move(refreshToken));
    } catch (...) {
        m_tokenTurns->give();
        throw;
    }
    m_tokenTurns->give();
}

QCoro::Task<void> SecureStore::removeTokens() {
    co_await m_tokenTurns->take();
    try {
        co_await m_secrets->remove(accessTokenKey);
        co_await m_secrets->remove(refreshTokenKey);
    } catch (...) {
        m_tokenTurns->give();
        throw;
    }
    m_tokenTurns->give();
}

QCoro::Task<void> SecureStore::saveTokens(QString accessToken, QString refreshToken) {
    ++m_sessionGeneration;
    co_await writeTokens(std::move(accessToken), std::move(refreshToken));
}

QCoro::Task<bool> SecureStore::replaceTokens(QString accessToken, QString refreshToken,
                                             std::uint64_t generation) {
    // Asked in order with the other token operations: a clear asked earlier has moved the
    // generation on already, one asked later comes after this write.
    if (generation != m_sessionGeneration)
        co_return false;
    co_await writeTokens(std::move(accessToken), std::move(refreshToken));
    co_return true;
}

QCoro::Task<std::optional<QString>> SecureStore::accessToken() {
    co_return co_await m_secrets->read(accessTokenKey);
}

QCoro::Task<std::optional<QString>> SecureStore::refreshToken() {
    co_return co_await m_secrets->read(refreshTokenKey);
}

QCoro::Task<void> SecureStore::clearSession() {
    ++m_sessionGeneration;
    co_await removeTokens();
}

QCoro::Task<void> SecureStore::saveWgKeys(QString privateKey, QString publicKey) {
    co_await m_secrets->write(wgPrivateKeyKey, std::move(privateKey));
    co_await m_secrets->write(wgPublicKeyKey, std::move(publicKey));
}

QCoro::Task<std::optional<QString>> SecureStore::wgPrivateKey() {
    co_return co_await m_secrets->read(wgPrivateKeyKey);
}

QCoro::Task<std::optional<QString>> SecureStore::wgPublicKey() {
    co_return co_await m_secrets->read(wgPublicKeyKey);
}

QCoro::Task<void> SecureStore::saveDeviceId(QString id) {
    co_await m_secrets->write(deviceIdKey, std::move(id));
}

QCoro::Task<std::optional<QString>> SecureStore::deviceId() {
    co_return co_await m_secrets->read(deviceIdKey);
}

QCoro::Task<void> SecureStore::clearDeviceId() {
    co_await m_secrets->remove(deviceIdKey);
}

QCoro::Task<void> SecureStore::setLastLocationId(QString id) {
    setPreference(lastLocationIdKey, id);
    co_return;
}

QCoro::Task<void> SecureStore::setLastLocation(QJsonObject location) {
    // Written in the location record's key order (QJsonObject alone would sort the keys).
    const QByteArray text = json::orderedJsonText(location, VpnLocation::jsonKeyOrder());
    setPreference(lastLocationJsonKey, QString::fromUtf8(text));
    co_return;
}

QCoro::Task<std::optional<QJsonObject>> SecureStore::lastLocation() {
    const QVariant stored = preference(lastLocationJsonKey);
    if (!stored.isValid())
        co_return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(stored.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        co_return std::nullopt;
    co_return doc.object();
}

QCoro::Task<bool> SecureStore::onboardingDone() {
    co_return preference(onboardingDoneKey).toBool();
}

QCoro::Task<void> SecureStore::setOnboardingDone() {
    setPreference(onboardingDoneKey, true);
    co_return;
}

QCoro::Task<bool> SecureStore::privacyNoticeAccepted() {
    co_return preference(privacyNoticeKey).toBool();
}

QCoro::Task<void> SecureStore::setPrivacyNoticeAccepted() {
    setPreference(privacyNoticeKey, true);
    co_return;
}

} // namespace tolvane
