#include "core/storage/secrets.h"
#include "keychain_storage.h"
#include "standin_secret_service.h"
#include "support/await.h"
#include "support/private_bus.h"
#include "tolvane/platform/registry.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tolvane::Secrets;
using tolvane::plugins::KeychainOptions;
using tolvane::plugins::KeychainStorage;
using tolvane::test::await;
using tolvane::test::PrivateBus;
using tolvane::test::StandInSecretService;

Q_DECLARE_METATYPE(StandInSecretService::Pace)

// A keychain that answers its first call at once but takes longer than that call's bound over
// the calls that carry a secret, as it does while the user answers a prompt: it is waited for,
// and the secrets stay in it.
class TestKeychainSlowAnswer : public QObject {
    Q_OBJECT

    PrivateBus m_bus;
    StandInSecretService m_service;
    QTemporaryDir m_home;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        QVERIFY(m_service.start(m_bus.address()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address());
        qputenv("HOME", m_home.path().toUtf8());
        qunsetenv("XDG_DATA_HOME");
    }

    void cleanupTestCase() { tolvane::platform::PluginRegistry::global().clear(); }

    // The calls made at start-up ask whether the keychain answers once between them.
    void firstCallsAskOnce() {
        m_service.pace = StandInSecretService::Pace::atOnce;
        m_service.collectionReads = 0;
        KeychainStorage storage(u"com.tolvanevpn.app"_s);
        std::vector<QCoro::Task<std::optional<QString>>> reads;
        for (const QString& key : {u"accessToken"_s, u"deviceId"_s, u"wgPrivateKey"_s})
            reads.push_back(storage.read(key));
        for (auto& read : reads)
            QCOMPARE(await(std::move(read)), std::nullopt);
        await(storage.write(u"deviceId"_s, u"d"_s));
        await(storage.remove(u"deviceId"_s));
        QCOMPARE(m_service.collectionReads, 1);
    }

    void slowAnswerIsWaitedFor_data() {
        QTest::addColumn<StandInSecretService::Pace>("pace");
        QTest::newRow("reply held") << StandInSecretService::Pace::heldReply;
        QTest::newRow("prompt") << StandInSecretService::Pace::prompt;
    }

    void slowAnswerIsWaitedFor() {
        QFETCH(StandInSecretService::Pace, pace);
        const KeychainOptions options{200ms};
        m_service.pace = pace;
        m_service.delay = 5 * options.probeTimeout;
        m_service.slowCalls = 0;
        // A fresh storage, so that its first call of the run is this row's.
        tolvane::platform::PluginRegistry::global().add(
            QString::fromLatin1(tolvane::platform::facility::secureStorage),
            std::make_unique<KeychainStorage>(u"com.tolvanevpn.app"_s, options));
        Secrets secrets;

        QElapsedTimer clock;
        clock.start();
        await(secrets.write(u"accessToken"_s, u"token-secret"_s));
        QVERIFY2(clock.elapsed() >= m_service.delay.count(), "the slow answer was not waited for");
        QCOMPARE(m_service.items.size(), 1);
        const StandInSecretService::Item item = m_service.items.first();
        QCOMPARE(item.secret, QByteArray("token-secret"));
        QCOMPARE(item.attributes.value(u"user"_s), u"accessToken"_s);
        QCOMPARE(item.attributes.value(u"server"_s), u"com.tolvanevpn.app"_s);

        QCOMPARE(await(secrets.read(u"accessToken"_s)), u"token-secret"_s);
        await(secrets.remove(u"accessToken"_s));
        QVERIFY(m_service.items.isEmpty());
        QCOMPARE(await(secrets.read(u"accessToken"_s)), std::nullopt);

        QVERIFY(m_service.slowCalls > 0);
        QVERIFY2(m_service.unknownCalls.isEmpty(), qPrintable(m_service.unknownCalls.join(u' ')));
        QVERIFY(!QFileInfo::exists(*Secrets::fileFor()));
        QVERIFY(!QFileInfo::exists(QFileInfo(*Secrets::fileFor()).absolutePath()));
    }
};

QTEST_GUILESS_MAIN(TestKeychainSlowAnswer)
#include "tst_keychain_slow_answer.moc"
