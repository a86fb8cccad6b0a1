// The Windows secure storage plug-in's Qt side against a fake core: values cross unchanged, and
// every refusal is a platform error that names the key and the system's error, never the value.

#include "windows_secure_storage.h"

#include "support/await.h"

#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

#include <QTest>

#include <map>

using namespace Qt::StringLiterals;
using namespace tolvane;
using test::await;
using windows::SecretError;

namespace {

class FakeSecretStore : public windows::SecretStoreCore {
public:
    std::map<std::wstring, std::wstring> values;
    windows::SecretStatus answer; // every call answers this; only a success changes values

    windows::SecretStatus read(const std::wstring& key,
                               std::optional<std::wstring>& value) override {
        if (!answer) {
            value.reset();
            return answer;
        }
        const auto it = values.find(key);
        value = it == values.end() ? std::nullopt : std::optional(it->second);
        return {};
    }
    windows::SecretStatus write(const std::wstring& key, const std::wstring& value) override {
        if (answer)
            values[key] = value;
        return answer;
    }
    windows::SecretStatus remove(const std::wstring& key) override {
        if (answer)
            values.erase(key);
        return answer;
    }
};

} // namespace

class TestWindowsSecureStorage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { platform::PluginRegistry::global().clear(); }

    void valuesCrossUnchanged_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("a token") << u"eyJhbGciOiJIUzI1NiJ9.e30.c2ln"_s;
        QTest::newRow("any script") << u"Zürich 東京 الرياض 🏔"_s;
        QTest::newRow("empty") << QString();
    }
    void valuesCrossUnchanged() {
        QFETCH(QString, value);
        auto core = std::make_unique<FakeSecretStore>();
        FakeSecretStore* fake = core.get();
        plugins::WindowsSecureStorage storage(std::move(core));
        QCOMPARE(await(storage.read(u"accessToken"_s)), std::nullopt);
        await(storage.write(u"accessToken"_s, value));
        QCOMPARE(QString::fromStdWString(fake->values.at(L"accessToken")), value);
        QCOMPARE(await(storage.read(u"accessToken"_s)), std::optional<QString>(value));
        await(storage.remove(u"accessToken"_s));
        QCOMPARE(await(storage.read(u"accessToken"_s)), std::nullopt);
    }

    void refusalsBecomePlatformErrors_data() {
        QTest::addColumn<SecretError>("error");
        QTest::addColumn<unsigned long>("systemError");
        QTest::addColumn<QString>("code");
        QTest::newRow("bad key") << SecretError::badKey << 0ul << u"secure_storage_bad_key"_s;
        QTest::newRow("not text") << SecretError::notText << 0ul << u"secure_storage_not_text"_s;
        QTest::newRow("credential store")
            << SecretError::credentialStore << 1312ul << u"credential_store_error"_s;
        QTest::newRow("DPAPI, sealing") << SecretError::protect << 5ul << u"dpapi_protect_failed"_s;
        QTest::newRow("DPAPI, opening")
            << SecretError::unprotect << 13ul << u"dpapi_unprotect_failed"_s;
        QTest::newRow("registry") << SecretError::registry << 5ul
                                  << u"secure_storage_registry_error"_s;
    }
    void refusalsBecomePlatformErrors() {
        QFETCH(SecretError, error);
        QFETCH(unsigned long, systemError);
        QFETCH(QString, code);
        auto core = std::make_unique<FakeSecretStore>();
        core->answer = {error, systemError};
        plugins::WindowsSecureStorage storage(std::move(core));
        const QString secret = u"s3cret-token-value"_s;
        for (int operation = 0; operation < 3; ++operation) {
            try {
                if (operation == 0)
                    await(storage.write(u"refreshToken"_s, secret));
                else if (operation == 1)
                    await(storage.read(u"refreshToken"_s));
                else
                    await(storage.remove(u"refreshToken"_s));
                QFAIL("no platform error");
            } catch (const platform::PlatformError& thrown) {
                QCOMPARE(thrown.code(), code);
                QVERIFY(thrown.message().contains(u"\"refreshToken\""_s));
                QCOMPARE(thrown.message().contains(QString::number(systemError)), systemError != 0);
                QVERIFY(!thrown.message().contains(secret));
                QVERIFY(!QString::fromUtf8(thrown.what()).contains(secret));
            }
        }
    }

    void publishedUnderTheStorageName() {
        auto core = std::make_unique<FakeSecretStore>();
        FakeSecretStore* fake = core.get();
        windows::publishSecretStore(std::move(core));
        auto* storage = platform::PluginRegistry::global().get<platform::SecureStorage>(
            QString::fromLatin1(platform::facility::secureStorage));
        QVERIFY(storage);
        await(storage->write(u"deviceId"_s, u"d-42"_s));
        QCOMPARE(fake->values.at(L"deviceId"), std::wstring(L"d-42"));
    }
};

QTEST_GUILESS_MAIN(TestWindowsSecureStorage)
#include "tst_windows_secure_storage.moc"
