#include "core/storage/secure_store.h"

#include "core/models/json_fields.h"
#include "core/models/models.h"
#include "core/storage/preferences.h"
#include "core/storage/secrets.h"
#include "tolvane/platform/platform_error.h"

#include <QJsonDocument>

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

SecureStore& SecureStore::instance() {
    static SecureStore store;
    return store;
}

SecureStore::SecureStore()
    : m_secrets(std::make_unique<Secrets>()) {}

SecureStore::~SecureStore() = default;

QCoro::Task<void> SecureStore::saveTokens(QString accessToken, QString refreshToken) {
    co_await m_secrets->write(accessTokenKey, std::move(accessToken));
    co_await m_secrets->write(refreshTokenKey, std::move(refreshToken));
}

QCoro::Task<std::optional<QString>> SecureStore::accessToken() {
    co_return co_await m_secrets->read(accessTokenKey);
}

QCoro::Task<std::optional<QString>> SecureStore::refreshToken() {
    co_return co_await m_secrets->read(refreshTokenKey);
}

QCoro::Task<void> SecureStore::clearSession() {
    co_await m_secrets->remove(accessTokenKey);
    co_await m_secrets->remove(refreshTokenKey);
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
