#include "core/models/models.h"
#include "core/models/type_error.h"
#include "core/storage/preferences.h"
#include "core/storage/secrets.h"
#include "core/storage/secure_store.h"
#include "support/await.h"
#include "support/fake_secure_storage.h"
#include "support/files.h"
#include "support/process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::Secrets;
using tolvane::SecureStore;
using tolvane::platform::PlatformError;
using tolvane::test::await;
using tolvane::test::FakeSecureStorage;
using tolvane::test::fileObject;
using tolvane::test::modeOf;

namespace {

const QString appFile = u"/com.tolvanevpn.app/secrets.json"_s;

// A storage that fails with something other than a platform error.
class BrokenStorage : public tolvane::platform::SecureStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString) override {
        throw std::runtime_error("broken");
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QString) override {
        throw std::runtime_error("broken");
        co_return;
    }
    QCoro::Task<void> remove(QString) override {
        throw std::runtime_error("broken");
        co_return;
    }
};

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Sets umask for one scope, so modes are checked without the process's mask hiding bits.
struct UmaskScope {
    explicit UmaskScope(mode_t mask)
        : old(::umask(mask)) {}
    ~UmaskScope() { ::umask(old); }
    mode_t old;
};

} // namespace

class TestSecureStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void freshInstallation();
    void entriesUnderTheirKeys();
    void lastLocationDecoding_data();
    void lastLocationDecoding();
    void lastLocationKeepsKeyOrder();
    void clearSessionLeavesTheRest();
    void tokenWritesTakeEffectInOrder_data();
    void tokenWritesTakeEffectInOrder();
    void fallbackLocation_data();
    void fallbackLocation();
    void noFallbackWithoutHome_data();
    void noFallbackWithoutHome();
    void fileThatCannotBeUsed_data();
    void fileThatCannotBeUsed();
    void otherFailuresPassUnchanged();
    void protectedStorageTriedAgainEachTime();
    void silentStorageLeftForTheRun();
    void deletionsEmptyAnEarlierFile();
    void unreadableFileActsEmpty_data();
    void unreadableFileActsEmpty();
    void deletingMissingKeyKeepsMembers();
    void nonTextMember_data();
    void nonTextMember();
    void interruptedWriteKeepsOldContent();
    void temporaryFileIsOwnerOnly();
    void twoProcessesLoseNoEntries();

private:
    SecureStore& store() { return SecureStore::instance(); }
    QString home() const { return m_root.path() + u"/home"_s; }
    QString defaultFile() const { return home() + u"/.local/share"_s + appFile; }

    QTemporaryDir m_root;
    FakeSecureStorage* m_fake = nullptr;
    QByteArray m_savedHome;
    QByteArray m_savedXdg;
};

void TestSecureStore::initTestCase() {
    QVERIFY(m_root.isValid());
    m_savedHome = qgetenv("HOME");
    m_savedXdg = qgetenv("XDG_DATA_HOME");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_root.path() + u"/config"_s);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_root.path() + u"/config"_s);
}

void TestSecureStore::init() {
    m_fake = FakeSecureStorage::install();
    const auto prefs = tolvane::openPreferences();
    prefs->clear();
    prefs->sync();
    QDir(home()).removeRecursively();
    QDir(m_root.path() + u"/xdg"_s).removeRecursively();
    QVERIFY(QDir().mkpath(home()));
    qputenv("HOME", home().toUtf8());
    qunsetenv("XDG_DATA_HOME");
}

void TestSecureStore::cleanupTestCase() {
    qputenv("HOME", m_savedHome);
    if (m_savedXdg.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_savedXdg);
    tolvane::platform::PluginRegistry::global().clear();
}

void TestSecureStore::freshInstallation() {
    QCOMPARE(await(store().accessToken()), std::nullopt);
    QCOMPARE(await(store().refreshToken()), std::nullopt);
    QCOMPARE(await(store().wgPrivateKey()), std::nullopt);
    QCOMPARE(await(store().wgPublicKey()), std::nullopt);
    QCOMPARE(await(store().deviceId()), std::nullopt);
    QCOMPARE(await(store().onboardingDone()), false);
    QCOMPARE(await(store().privacyNoticeAccepted()), false);
    QVERIFY(!await(store().lastLocation()).has_value());
    QVERIFY(!QFileInfo::exists(defaultFile()));
}

void TestSecureStore::entriesUnderTheirKeys() {
    await(store().saveTokens(u"acc"_s, u"ref"_s));
    await(store().saveWgKeys(u"priv"_s, u"pub"_s));
    await(store().saveDeviceId(u"dev"_s));
    await(store().setOnboardingDone());
    await(store().setPrivacyNoticeAccepted());
    await(store().setLastLocationId(u"nl-ams"_s));

    const QMap<QString, QString> expected{{u"accessToken"_s, u"acc"_s},
                                          {u"refreshToken"_s, u"ref"_s},
                                          {u"wgPrivateKey"_s, u"priv"_s},
                                          {u"wgPublicKey"_s, u"pub"_s},
                                          {u"deviceId"_s, u"dev"_s}};
    QCOMPARE(m_fake->entries, expected);
    QCOMPARE(await(store().accessToken()), u"acc"_s);
    QCOMPARE(await(store().refreshToken()), u"ref"_s);
    QCOMPARE(await(store().wgPrivateKey()), u"priv"_s);
    QCOMPARE(await(store().wgPublicKey()), u"pub"_s);
    QCOMPARE(await(store().deviceId()), u"dev"_s);
    QCOMPARE(await(store().onboardingDone()), true);
    QCOMPARE(await(store().privacyNoticeAccepted()), true);

    const auto prefs = tolvane::openPreferences();
    QCOMPARE(prefs->value(u"lastLocationId"_s).toString(), u"nl-ams"_s);
    QCOMPARE(prefs->value(u"privacyNoticeAcceptedV2"_s).toBool(), true);

    await(store().clearDeviceId());
    QCOMPARE(await(store().deviceId()), std::nullopt);
    QVERIFY(!QFileInfo::exists(defaultFile())); // the working storage never touches the file
}

void TestSecureStore::lastLocationDecoding_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("present");
    QTest::newRow("array") << u"[1,2]"_s << false;
    QTest::newRow("not JSON") << u"Amsterdam, Netherlands"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("JSON text") << u"\"x\""_s << false;
    QTest::newRow("object") << u"{\"id\":\"x\",\"city\":\"Oslo, Norway\"}"_s << true;
}

void TestSecureStore::lastLocationDecoding() {
    QFETCH(QString, stored);
    QFETCH(bool, present);
    {
        const auto prefs = tolvane::openPreferences();
        prefs->setValue(u"lastLocationJson"_s, stored);
    }
    const std::optional<QJsonObject> read = await(store().lastLocation());
    QCOMPARE(read.has_value(), present);
    if (present)
        QCOMPARE(read->value(u"city"_s).toString(), u"Oslo, Norway"_s);
}

void TestSecureStore::lastLocationKeepsKeyOrder() {
    const tolvane::VpnLocation location(u"de"_s, u"DE"_s, u"Deutschland"_s, u"Köln, \"Altstadt\""_s,
                                        3, false, u"127.0.0.1"_s, 9000);
    await(store().setLastLocation(location.toJson()));

    const auto prefs = tolvane::openPreferences();
    QCOMPARE(prefs->value(u"lastLocationJson"_s).toString().toUtf8(), location.toJsonText());
    const std::optional<QJsonObject> read = await(store().lastLocation());
    QVERIFY(read.has_value());
    QCOMPARE(*read, location.toJson());
}

// Refreshed tokens land only in the session they were asked for, and token writes and removals
// take effect in the order they were asked, however long the storage takes to write.
void TestSecureStore::tokenWritesTakeEffectInOrder_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("refreshStored");
    QTest::addColumn<QString>("tokensAfter"); // "old", "new", "next"; empty: none stored
    QTest::newRow("a refresh, then a sign-out") << u"refresh clear"_s << true << QString();
    QTest::newRow("a sign-out, then the refresh") << u"clear refresh"_s << false << QString();
    QTest::newRow("a sign-out begun, then the refresh") << u"retire refresh"_s << false << u"old"_s;
    QTest::newRow("a refresh, then a sign-in") << u"refresh sign-in"_s << true << u"next"_s;
    QTest::newRow("a sign-in, then the refresh") << u"sign-in refresh"_s << false << u"next"_s;
    QTest::newRow("a refresh alone") << u"refresh"_s << true << u"new"_s;
}

void TestSecureStore::tokenWritesTakeEffectInOrder() {
    QFETCH(QString, steps);
    QFETCH(bool, refreshStored);
    QFETCH(QString, tokensAfter);
    await(store().saveTokens(u"old-a"_s, u"old-r"_s));
    const std::uint64_t generation = store().sessionGeneration();
    m_fake->writeTakes = std::chrono::milliseconds(50);
    std::optional<bool> stored;
    std::vector<QCoro::Task<void>> running;
    auto refresh = [&]() -> QCoro::Task<void> {
        stored = co_await store().replaceTokens(u"new-a"_s, u"new-r"_s, generation);
    };
    // Each step is asked before the one before has finished.
    for (const QString& step : steps.split(u' ')) {
        if (step == u"refresh"_s)
            running.push_back(refresh());
        else if (step == u"clear"_s)
            running.push_back(store().clearSession());
        else if (step == u"retire"_s)
            store().retireSession();
        else
            running.push_back(store().saveTokens(u"next-a"_s, u"next-r"_s));
    }
    for (QCoro::Task<void>& task : running)
        await(std::move(task));
    m_fake->writeTakes = std::chrono::milliseconds(0);

    QCOMPARE(stored, std::optional<bool>(refreshStored));
    const std::optional<QString> access = await(store().accessToken());
    const std::optional<QString> refreshToken = await(store().refreshToken());
    if (tokensAfter.isEmpty()) {
        QCOMPARE(access, std::nullopt);
        QCOMPARE(refreshToken, std::nullopt);
    } else {
        QCOMPARE(access, std::optional<QString>(tokensAfter + u"-a"_s));
        QCOMPARE(refreshToken, std::optional<QString>(tokensAfter + u"-r"_s));
    }
}

void TestSecureStore::clearSessionLeavesTheRest() {
    await(store().saveTokens(u"acc"_s, u"ref"_s));
    await(store().saveWgKeys(u"priv"_s, u"pub"_s));
    await(store().saveDeviceId(u"dev"_s));
    await(store().setOnboardingDone());
    await(store().setPrivacyNoticeAccepted());
    await(store().setLastLocation(tolvane::VpnLocation(u"x"_s).toJson()));

    await(store().clearSession());

    QCOMPARE(await(store().accessToken()), std::nullopt);
    QCOMPARE(await(store().refreshToken()), std::nullopt);
    QCOMPARE(await(store().wgPrivateKey()), u"priv"_s);
    QCOMPARE(await(store().wgPublicKey()), u"pub"_s);
    QCOMPARE(await(store().deviceId()), u"dev"_s);
    QCOMPARE(await(store().onboardingDone()), true);
    QCOMPARE(await(store().privacyNoticeAccepted()), true);
    QVERIFY(await(store().lastLocation()).has_value());
}

void TestSecureStore::fallbackLocation_data() {
    QTest::addColumn<QVariant>("xdg"); // invalid = unset; a path relative to the test root
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("noFacility");
    QTest::newRow("HOME") << QVariant() << u"home/.local/share"_s << false;
    QTest::newRow("XDG_DATA_HOME") << QVariant(u"xdg/data"_s) << u"xdg/data"_s << false;
    QTest::newRow("XDG_DATA_HOME empty") << QVariant(QString()) << u"home/.local/share"_s << false;
    QTest::newRow("no storage registered") << QVariant() << u"home/.local/share"_s << true;
}

void TestSecureStore::fallbackLocation() {
    QFETCH(QVariant, xdg);
    QFETCH(QString, expected);
    QFETCH(bool, noFacility);

    if (xdg.isValid())
        qputenv("XDG_DATA_HOME", xdg.toString().isEmpty()
                                     ? QByteArray("")
                                     : (m_root.path() + u'/' + xdg.toString()).toUtf8());
    if (noFacility)
        tolvane::platform::PluginRegistry::global().add(
            QString::fromLatin1(tolvane::platform::facility::secureStorage), nullptr);
    else
        m_fake->failWith = u"keychain_error"_s;
    const QString file = m_root.path() + u'/' + expected + appFile;
    const UmaskScope noMask(0); // a file made without an explicit mode would be 0666 here

    // A read alone makes the file: "{}", owner-only from creation (no write has tightened it).
    QCOMPARE(await(store().accessToken()), std::nullopt);
    QCOMPARE(modeOf(file), mode_t(0600));
    QFile created(file);
    QVERIFY(created.open(QIODevice::ReadOnly));
    QCOMPARE(created.readAll(), QByteArray("{}"));

    await(store().saveTokens(u"acc"_s, u"ref"_s));
    QCOMPARE(modeOf(file), mode_t(0600));
    const QJsonObject expectedObject{{u"accessToken"_s, u"acc"_s}, {u"refreshToken"_s, u"ref"_s}};
    QCOMPARE(fileObject(file), expectedObject);
    QCOMPARE(await(store().accessToken()), u"acc"_s);
    QCOMPARE(await(store().refreshToken()), u"ref"_s);
    QCOMPARE(await(store().deviceId()), std::nullopt);

    await(store().clearSession());
    QCOMPARE(fileObject(file), QJsonObject());
    QCOMPARE(modeOf(file), mode_t(0600));
    if (file != defaultFile())
        QVERIFY(!QFileInfo::exists(defaultFile()));
}

void TestSecureStore::noFallbackWithoutHome_data() {
    QTest::addColumn<bool>("unset");
    QTest::newRow("HOME unset") << true;
    QTest::newRow("HOME empty") << false;
}

void TestSecureStore::noFallbackWithoutHome() {
    QFETCH(bool, unset);
    if (unset)
        qunsetenv("HOME");
    else
        qputenv("HOME", "");
    // XDG_DATA_HOME alone is not enough.
    qputenv("XDG_DATA_HOME", (m_root.path() + u"/xdg"_s).toUtf8());
    m_fake->failWith = u"keychain_error"_s;

    try {
        await(store().saveDeviceId(u"dev"_s));
        QFAIL("the write did not fail");
    } catch (const PlatformError& e) {
        QCOMPARE(e.code(), u"keychain_error"_s);
    }
    QVERIFY_THROWS_EXCEPTION(PlatformError, await(store().deviceId()));
    QVERIFY(!QFileInfo::exists(m_root.path() + u"/xdg"_s));
    QVERIFY(!QFileInfo::exists(defaultFile()));
}

void TestSecureStore::fileThatCannotBeUsed_data() {
    QTest::addColumn<QString>("blocker"); // a directory made where a file goes, or a file
    QTest::addColumn<QString>("code");
    // The application's directory is taken by a plain file: no fallback file can be made, so
    // the storage's own error reaches the caller.
    QTest::newRow("directory is a file") << u"file:com.tolvanevpn.app"_s << u"keychain_error"_s;
    // The fallback path is a directory: it reads as empty and cannot be written.
    QTest::newRow("file is a directory")
        << u"dir:com.tolvanevpn.app/secrets.json"_s << u"secrets_file_error"_s;
}

void TestSecureStore::fileThatCannotBeUsed() {
    QFETCH(QString, blocker);
    QFETCH(QString, code);
    const QString path = home() + u"/.local/share/"_s + blocker.section(u':', 1);
    if (blocker.startsWith(u"file:"_s))
        writeFile(path, "x");
    else
        QVERIFY(QDir().mkpath(path));
    const QFileDevice::Permissions before = QFileInfo(path).permissions();
    m_fake->failWith = u"keychain_error"_s;

    try {
        await(store().saveDeviceId(u"dev"_s));
        QFAIL("the write did not fail");
    } catch (const PlatformError& e) {
        QCOMPARE(e.code(), code);
    }
    if (code == u"keychain_error"_s)
        QVERIFY_THROWS_EXCEPTION(PlatformError, await(store().deviceId()));
    else
        QCOMPARE(await(store().deviceId()), std::nullopt);
    QCOMPARE(QFileInfo(path).permissions(), before);
}

void TestSecureStore::otherFailuresPassUnchanged() {
    tolvane::platform::PluginRegistry::global().add(
        QString::fromLatin1(tolvane::platform::facility::secureStorage),
        std::make_unique<BrokenStorage>());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(store().saveDeviceId(u"dev"_s)));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(store().deviceId()));
    QVERIFY(!QFileInfo::exists(defaultFile()));
}

void TestSecureStore::protectedStorageTriedAgainEachTime() {
    m_fake->failWith = u"keychain_error"_s;
    await(store().saveDeviceId(u"from-file"_s));
    QCOMPARE(await(store().deviceId()), u"from-file"_s);

    m_fake->failWith.clear();
    QCOMPARE(await(store().deviceId()), std::nullopt); // no memory of the switch
    await(store().saveDeviceId(u"protected"_s));
    QCOMPARE(m_fake->entries.value(u"deviceId"_s), u"protected"_s);
    QCOMPARE(fileObject(defaultFile()).value(u"deviceId"_s).toString(), u"from-file"_s);
}

void TestSecureStore::silentStorageLeftForTheRun() {
    const QRegularExpression told(u"The keychain did not answer; the owner-only file .*"_s +
                                  QRegularExpression::escape(defaultFile()));
    QTest::ignoreMessage(QtWarningMsg, told); // once, and never a secret
    QTest::failOnWarning(QRegularExpression(u"did not answer|secret-[12]"_s));
    m_fake->failWith = QString::fromLatin1(tolvane::platform::SecureStorage::notAnsweringCode);
    Secrets secrets; // a run of its own

    await(secrets.write(u"deviceId"_s, u"secret-1"_s));
    QCOMPARE(modeOf(defaultFile()), mode_t(0600));
    // Were the storage asked again, these would land in it.
    m_fake->failWith.clear();
    await(secrets.write(u"accessToken"_s, u"secret-2"_s));
    QCOMPARE(await(secrets.read(u"deviceId"_s)), u"secret-1"_s);
    await(secrets.remove(u"deviceId"_s));
    QVERIFY(m_fake->entries.isEmpty());
    QCOMPARE(fileObject(defaultFile()), QJsonObject({{u"accessToken"_s, u"secret-2"_s}}));
}

// Entries written to the file while the keychain failed, in an earlier run, go when the working
// keychain deletes them; what is never deleted stays.
void TestSecureStore::deletionsEmptyAnEarlierFile() {
    const QJsonObject earlier{{u"accessToken"_s, u"old-a"_s},
                              {u"refreshToken"_s, u"old-r"_s},
                              {u"deviceId"_s, u"old-d"_s},
                              {u"wgPrivateKey"_s, u"old-k"_s}};
    writeFile(defaultFile(), QJsonDocument(earlier).toJson());
    QVERIFY(QFile::setPermissions(defaultFile(), QFile::ReadOwner | QFile::WriteOwner));
    await(store().saveTokens(u"acc"_s, u"ref"_s));

    await(store().clearSession());
    QVERIFY(!m_fake->entries.contains(u"accessToken"_s));
    QCOMPARE(fileObject(defaultFile()),
             QJsonObject({{u"deviceId"_s, u"old-d"_s}, {u"wgPrivateKey"_s, u"old-k"_s}}));
    QCOMPARE(modeOf(defaultFile()), mode_t(0600));

    await(store().clearDeviceId());
    QCOMPARE(fileObject(defaultFile()), QJsonObject({{u"wgPrivateKey"_s, u"old-k"_s}}));
    QCOMPARE(await(store().accessToken()), std::nullopt);
}

void TestSecureStore::unreadableFileActsEmpty_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("invalid JSON") << QByteArray("{\"deviceId\": \"d\"");
    QTest::newRow("array") << QByteArray("[\"deviceId\"]");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not UTF-8 JSON") << QByteArray("\xff\xfe{}");
}

void TestSecureStore::unreadableFileActsEmpty() {
    QFETCH(QByteArray, content);
    writeFile(defaultFile(), content);
    m_fake->failWith = u"keychain_error"_s;

    QCOMPARE(await(store().deviceId()), std::nullopt);
    await(store().saveTokens(u"acc"_s, u"ref"_s));
    const QJsonObject expected{{u"accessToken"_s, u"acc"_s}, {u"refreshToken"_s, u"ref"_s}};
    QCOMPARE(fileObject(defaultFile()), expected);
}

void TestSecureStore::deletingMissingKeyKeepsMembers() {
    const QJsonObject members{{u"accessToken"_s, u"a"_s}, {u"wgPublicKey"_s, u"p"_s}};
    writeFile(defaultFile(), QJsonDocument(members).toJson());
    QVERIFY(QFile::setPermissions(defaultFile(), QFile::ReadOwner | QFile::WriteOwner));
    m_fake->failWith = u"keychain_error"_s;

    await(store().clearDeviceId());
    QCOMPARE(fileObject(defaultFile()), members);
    QCOMPARE(modeOf(defaultFile()), mode_t(0600));
}

void TestSecureStore::nonTextMember_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("fails");
    QTest::newRow("number") << QByteArray(R"({"deviceId":5})") << true;
    QTest::newRow("object") << QByteArray(R"({"deviceId":{"v":"d"}})") << true;
    QTest::newRow("list") << QByteArray(R"({"deviceId":["d"]})") << true;
    QTest::newRow("boolean") << QByteArray(R"({"deviceId":true})") << true;
    QTest::newRow("null is none") << QByteArray(R"({"deviceId":null})") << false;
}

void TestSecureStore::nonTextMember() {
    QFETCH(QByteArray, content);
    QFETCH(bool, fails);
    writeFile(defaultFile(), content);
    m_fake->failWith = u"keychain_error"_s;

    if (fails)
        QVERIFY_THROWS_EXCEPTION(tolvane::TypeError, await(store().deviceId()));
    else
        QCOMPARE(await(store().deviceId()), std::nullopt);
    // Other members stay readable.
    QCOMPARE(await(store().accessToken()), std::nullopt);
}

void TestSecureStore::interruptedWriteKeepsOldContent() {
    m_fake->failWith = u"keychain_error"_s;
    Secrets secrets;
    await(secrets.write(u"deviceId"_s, u"old"_s));
    const QByteArray before = [&] {
        QFile f(defaultFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    secrets.setBeforeReplaceHook([](const QString&) { throw std::runtime_error("crash"); });
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(secrets.write(u"deviceId"_s, u"new"_s)));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(secrets.remove(u"deviceId"_s)));

    QFile f(defaultFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QCOMPARE(await(secrets.read(u"deviceId"_s)), u"old"_s);
    // Nothing half-written is left beside it (the lock file is empty).
    QCOMPARE(QDir(QFileInfo(defaultFile()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{u"secrets.json"_s, u"secrets.json.lock"_s}));

    secrets.setBeforeReplaceHook({});
    await(secrets.write(u"deviceId"_s, u"new"_s));
    QCOMPARE(await(secrets.read(u"deviceId"_s)), u"new"_s);
}

void TestSecureStore::temporaryFileIsOwnerOnly() {
    m_fake->failWith = u"keychain_error"_s;
    const UmaskScope noMask(0);
    Secrets secrets;
    await(secrets.write(u"a"_s, u"1"_s)); // creates the file

    // While the new content waits to replace the file, find every open file in its directory.
    const QString dir = QFileInfo(defaultFile()).absolutePath();
    QList<mode_t> tempModes;
    secrets.setBeforeReplaceHook([&](const QString& path) {
        const QDir fds(u"/proc/self/fd"_s);
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            if (target.startsWith(dir + u'/') && target != path)
                tempModes.append(modeOf(fds.filePath(fd)));
        }
    });
    await(secrets.write(u"b"_s, u"2"_s));
    QVERIFY2(!tempModes.isEmpty(), "no temporary file was open during the write");
    for (const mode_t mode : tempModes)
        QCOMPARE(mode, mode_t(0600));
    QCOMPARE(modeOf(defaultFile()), mode_t(0600));
    const QJsonObject expected{{u"a"_s, u"1"_s}, {u"b"_s, u"2"_s}};
    QCOMPARE(fileObject(defaultFile()), expected);
}

// The window and the command line share the file: two processes that write different entries
// at the same time, many times over, lose none of them, and the file stays owner-only with
// nothing of their temporary files left beside it.
void TestSecureStore::twoProcessesLoseNoEntries() {
    constexpr int perProcess = 150;
    m_fake->failWith = u"keychain_error"_s;
    Secrets secrets;
    await(secrets.write(u"deviceId"_s, u"kept"_s));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home());
    env.remove(u"XDG_DATA_HOME"_s);
    QProcess first;
    QProcess second;
    for (auto [process, prefix] : {std::pair{&first, "a"}, std::pair{&second, "b"}}) {
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        tolvane::test::endWithParent(*process);
        process->start(
            QCoreApplication::applicationFilePath(),
            {u"--write-entries"_s, QString::fromLatin1(prefix), QString::number(perProcess)});
    }
    for (QProcess* process : {&first, &second}) {
        QVERIFY(process->waitForStarted(5000));
        const tolvane::test::CommandResult run = tolvane::test::finishCommand(*process, {}, 120000);
        QVERIFY2(run.finished && run.exitCode == 0, run.output.constData());
    }

    const QJsonObject stored = fileObject(defaultFile());
    QStringList lost;
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < perProcess; ++i) {
            const QString key = u"%1-%2"_s.arg(QLatin1String(prefix)).arg(i);
            if (stored.value(key).toString() != key)
                lost << key;
        }
    }
    QVERIFY2(lost.isEmpty(), qPrintable(u"%1 lost: "_s.arg(lost.size()) + lost.join(u' ')));
    QCOMPARE(stored.value(u"deviceId"_s).toString(), u"kept"_s);
    QCOMPARE(modeOf(defaultFile()), mode_t(0600));
    const QStringList beside = QDir(QFileInfo(defaultFile()).absolutePath())
                                   .entryList(QDir::Files | QDir::Hidden | QDir::System);
    QCOMPARE(beside, (QStringList{u"secrets.json"_s, u"secrets.json.lock"_s}));
}

namespace {

// The other process of twoProcessesLoseNoEntries: writes PREFIX-0 … PREFIX-(COUNT-1), each
// holding its own key, to the fallback file (no protected storage is registered here).
int writeEntries(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const int count = QByteArray(argv[3]).toInt();
    Secrets secrets;
    try {
        for (int i = 0; i < count; ++i) {
            const QString key = u"%1-%2"_s.arg(prefix).arg(i);
            await(secrets.write(key, key));
        }
    } catch (const std::exception& e) {
        qCritical("write failed: %s", e.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && qstrcmp(argv[1], "--write-entries") == 0)
        return writeEntries(argc, argv);
    QCoreApplication app(argc, argv);
    TestSecureStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_secure_store.moc"
