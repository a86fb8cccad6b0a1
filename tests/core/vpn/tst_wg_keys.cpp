#include "core/vpn/wg_keys.h"
#include "support/await.h"
#include "support/fake_secure_storage.h"

#include <QTemporaryDir>

#include <QtTest>

#include <optional>

using namespace Qt::StringLiterals;
using tolvane::WgKeyPair;
using tolvane::WgKeys;

namespace {

// The three store operations WgKeys uses, in memory, recording the writes.
struct MemoryKeyStore {
    std::optional<QString> privateKey;
    std::optional<QString> publicKey;
    int saves = 0;

    QCoro::Task<std::optional<QString>> wgPrivateKey() { co_return privateKey; }
    QCoro::Task<std::optional<QString>> wgPublicKey() { co_return publicKey; }
    QCoro::Task<void> saveWgKeys(QString priv, QString pub) {
        privateKey = priv;
        publicKey = pub;
        ++saves;
        co_return;
    }
};

std::optional<QString> optionalText(bool present, const QString& text) {
    return present ? std::optional<QString>(text) : std::nullopt;
}

} // namespace

class TstWgKeys : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshStoreThenSamePair() {
        MemoryKeyStore store;
        const WgKeyPair first = tolvane::test::await(WgKeys::ensureIn(store));
        QCOMPARE(store.saves, 1);
        QCOMPARE(store.privateKey, first.privateKey);
        QCOMPARE(store.publicKey, first.publicKey);
        QCOMPARE(first.privateKey.size(), 44);
        QCOMPARE(first.publicKey.size(), 44);

        const WgKeyPair second = tolvane::test::await(WgKeys::ensureIn(store));
        QCOMPARE(store.saves, 1);
        QCOMPARE(second.privateKey, first.privateKey);
        QCOMPARE(second.publicKey, first.publicKey);
    }

    void storedEntries_data() {
        QTest::addColumn<bool>("hasPrivate");
        QTest::addColumn<QString>("storedPrivate");
        QTest::addColumn<bool>("hasPublic");
        QTest::addColumn<QString>("storedPublic");
        QTest::addColumn<bool>("replaced");

        const QString pub = u"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08="_s;
        const QString priv = u"dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo="_s;
        QTest::newRow("only public key") << false << QString() << true << pub << true;
        QTest::newRow("only private key") << true << priv << false << QString() << true;
        QTest::newRow("both present, taken unchecked")
            << true << u"not base64"_s << true << pub << false;
        QTest::newRow("empty texts count as values")
            << true << QString() << true << QString() << false;
    }

    void storedEntries() {
        QFETCH(bool, hasPrivate);
        QFETCH(QString, storedPrivate);
        QFETCH(bool, hasPublic);
        QFETCH(QString, storedPublic);
        QFETCH(bool, replaced);

        MemoryKeyStore store{optionalText(hasPrivate, storedPrivate),
                             optionalText(hasPublic, storedPublic)};
        const WgKeyPair pair = tolvane::test::await(WgKeys::ensureIn(store));
        if (replaced) {
            QCOMPARE(store.saves, 1);
            if (hasPublic)
                QVERIFY(pair.publicKey != storedPublic);
            if (hasPrivate)
                QVERIFY(pair.privateKey != storedPrivate);
            QCOMPARE(store.privateKey, pair.privateKey);
            QCOMPARE(store.publicKey, pair.publicKey);
        } else {
            QCOMPARE(store.saves, 0);
            QCOMPARE(pair.privateKey, storedPrivate);
            QCOMPARE(pair.publicKey, storedPublic);
        }
    }

    // The real store over the protected storage: the pair lands under its two entries.
    void throughSecureStore() {
        QTemporaryDir home;
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8()); // any fallback file stays in the temporary home
        auto* storage = tolvane::test::FakeSecureStorage::install();
        storage->entries.insert(u"wgPublicKey"_s,
                                u"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08="_s);

        auto& store = tolvane::SecureStore::instance();
        const WgKeyPair first = tolvane::test::await(WgKeys::ensure(store));
        QVERIFY(first.publicKey != u"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08="_s);
        QCOMPARE(storage->entries.value(u"wgPrivateKey"_s), first.privateKey);
        QCOMPARE(storage->entries.value(u"wgPublicKey"_s), first.publicKey);

        const WgKeyPair second = tolvane::test::await(WgKeys::ensure(store));
        QCOMPARE(second.privateKey, first.privateKey);
        QCOMPARE(second.publicKey, first.publicKey);
        qputenv("HOME", savedHome);
    }

    void storeFailureReachesCaller() {
        struct FailingStore : MemoryKeyStore {
            QCoro::Task<void> saveWgKeys(QString, QString) {
                throw std::runtime_error("write failed");
                co_return;
            }
        } store;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, tolvane::test::await(WgKeys::ensureIn(store)));
    }

    // Every generated key is clamped and its public half is the X25519 image of it.
    void generatedPairsAreClampedAndConsistent() {
        for (int i = 0; i < 64; ++i) {
            const WgKeyPair pair = WgKeys::generate();
            const QByteArray priv = QByteArray::fromBase64(pair.privateKey.toLatin1(),
                                                           QByteArray::AbortOnBase64DecodingErrors);
            QCOMPARE(priv.size(), 32);
            QCOMPARE(quint8(priv[0]) & 0x07, 0);
            QCOMPARE(quint8(priv[31]) & 0x80, 0);
            QCOMPARE(quint8(priv[31]) & 0x40, 0x40);
            QCOMPARE(QString::fromLatin1(WgKeys::publicKeyFor(priv).toBase64()), pair.publicKey);
            QVERIFY(pair.privateKey.endsWith(u'='));
        }
    }

    void clampBits_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("clamped");
        QTest::newRow("all ones") << QByteArray(32, char(0xFF))
                                  << QByteArray(1, char(0xF8)) + QByteArray(30, char(0xFF)) +
                                         QByteArray(1, char(0x7F));
        QTest::newRow("all zeros")
            << QByteArray(32, '\0') << QByteArray(31, '\0') + QByteArray(1, char(0x40));
    }

    void clampBits() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, clamped);
        WgKeys::clamp(input);
        QCOMPARE(input.toHex(), clamped.toHex());
    }

    // RFC 7748, section 6.1: Alice's and Bob's key pairs.
    void rfc7748Vectors_data() {
        QTest::addColumn<QByteArray>("privateHex");
        QTest::addColumn<QByteArray>("publicHex");
        QTest::newRow("Alice")
            << "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"_ba
            << "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"_ba;
        QTest::newRow("Bob")
            << "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"_ba
            << "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"_ba;
    }

    void rfc7748Vectors() {
        QFETCH(QByteArray, privateHex);
        QFETCH(QByteArray, publicHex);
        QCOMPARE(WgKeys::publicKeyFor(QByteArray::fromHex(privateHex)).toHex(), publicHex);
    }

    void wrongLengthRejected() {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, WgKeys::publicKeyFor(QByteArray(31, 'a')));
    }
};

QTEST_GUILESS_MAIN(TstWgKeys)
#include "tst_wg_keys.moc"
