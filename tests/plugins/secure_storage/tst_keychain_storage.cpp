#include "keychain_storage.h"
#include "support/await.h"
#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

void tolvane_register_secure_storage(tolvane::platform::PluginRegistry& registry);

using namespace Qt::StringLiterals;
using tolvane::platform::PlatformError;
using tolvane::platform::SecureStorage;
using tolvane::plugins::KeychainStorage;
using tolvane::test::await;

namespace {

const QString service = u"com.tolvanevpn.app"_s;

// A bus of our own, without service activation, so nothing but the daemon we start can answer.
const char* busConfig =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:dir=%1</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

// Children die with the test even if it crashes.
void dieWithParent() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

} // namespace

class TestKeychainStorage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void writeReadRemove_data();
    void writeReadRemove();
    void overwrite();
    void missingEntry();
    void entriesAreSeparate();
    void registeredUnderItsFacilityName();

private:
    void startProcess(QProcess& process, const QString& program, const QStringList& args);

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    KeychainStorage m_storage{service};
};

void TestKeychainStorage::startProcess(QProcess& process, const QString& program,
                                       const QStringList& args) {
    const QString path = QStandardPaths::findExecutable(program);
    QVERIFY2(!path.isEmpty(), qPrintable(program + u" is not installed"_s));
    process.setChildProcessModifier(dieWithParent);
    process.start(path, args);
    QVERIFY2(process.waitForStarted(), qPrintable(program + u" did not start"_s));
}

void TestKeychainStorage::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QString runtime = m_dir.filePath(u"run"_s);
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The keyring's files and sockets stay inside the test directory.
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", m_dir.filePath(u"data"_s).toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(u"config"_s).toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");

    QFile config(m_dir.filePath(u"bus.conf"_s));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QByteArray(busConfig).replace("%1", QFile::encodeName(runtime)));
    config.close();

    startProcess(m_bus, u"dbus-daemon"_s,
                 {u"--config-file="_s + config.fileName(), u"--print-address=1"_s, u"--nofork"_s,
                  u"--nopidfile"_s});
    QVERIFY(m_bus.waitForReadyRead(10000));
    const QByteArray address = m_bus.readLine().trimmed();
    QVERIFY(address.startsWith("unix:"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    startProcess(m_keyring, u"gnome-keyring-daemon"_s,
                 {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
    // It reads the password up to end of input; the pipe must really be written and closed.
    m_keyring.write("test-keyring-password");
    QVERIFY(m_keyring.waitForBytesWritten(5000));
    m_keyring.closeWriteChannel();

    // Ready once the daemon owns the Secret Service name on our bus.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromUtf8(address), u"tst_keychain_probe"_s);
    QVERIFY(bus.isConnected());
    QDeadlineTimer deadline(15000);
    while (!bus.interface()->isServiceRegistered(u"org.freedesktop.secrets"_s).value()) {
        QVERIFY2(!deadline.hasExpired(), "the Secret Service did not come up");
        QVERIFY2(m_keyring.state() == QProcess::Running,
                 m_keyring.readAllStandardError().constData());
        QTest::qWait(50);
    }
    QDBusConnection::disconnectFromBus(u"tst_keychain_probe"_s);
}

void TestKeychainStorage::cleanupTestCase() {
    for (QProcess* p : {&m_keyring, &m_bus}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

void TestKeychainStorage::writeReadRemove_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("token") << u"accessToken"_s << u"eyJhbGciOiJIUzI1NiJ9.e30.sig"_s;
    QTest::newRow("base64 key") << u"wgPrivateKey"_s
                                << u"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="_s;
    QTest::newRow("non-ASCII") << u"deviceId"_s << u"gerät-ключ-✓-🔐"_s;
    QTest::newRow("long") << u"refreshToken"_s << QString(8192, u'x');
}

void TestKeychainStorage::writeReadRemove() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    await(m_storage.write(key, value));
    QCOMPARE(await(m_storage.read(key)), value);
    await(m_storage.remove(key));
    QCOMPARE(await(m_storage.read(key)), std::nullopt);
    // Removing what is not there is not an error.
    await(m_storage.remove(key));
}

void TestKeychainStorage::overwrite() {
    await(m_storage.write(u"accessToken"_s, u"first"_s));
    await(m_storage.write(u"accessToken"_s, u"second"_s));
    QCOMPARE(await(m_storage.read(u"accessToken"_s)), u"second"_s);
    await(m_storage.remove(u"accessToken"_s));
}

void TestKeychainStorage::missingEntry() {
    QCOMPARE(await(m_storage.read(u"neverWritten"_s)), std::nullopt);
}

void TestKeychainStorage::entriesAreSeparate() {
    KeychainStorage otherService(u"com.example.other"_s);
    await(m_storage.write(u"deviceId"_s, u"ours"_s));
    await(m_storage.write(u"wgPublicKey"_s, u"pub"_s));
    await(otherService.write(u"deviceId"_s, u"theirs"_s));

    await(m_storage.remove(u"wgPublicKey"_s));
    QCOMPARE(await(m_storage.read(u"deviceId"_s)), u"ours"_s);
    QCOMPARE(await(otherService.read(u"deviceId"_s)), u"theirs"_s);
    QCOMPARE(await(otherService.read(u"wgPublicKey"_s)), std::nullopt);

    await(m_storage.remove(u"deviceId"_s));
    QCOMPARE(await(otherService.read(u"deviceId"_s)), u"theirs"_s);
    await(otherService.remove(u"deviceId"_s));
}

void TestKeychainStorage::registeredUnderItsFacilityName() {
    tolvane::platform::PluginRegistry registry;
    tolvane_register_secure_storage(registry);
    auto* storage = registry.get<SecureStorage>(
        QString::fromLatin1(tolvane::platform::facility::secureStorage));
    QVERIFY(storage);
    await(storage->write(u"refreshToken"_s, u"r"_s));
    // The same service name as the one used above.
    QCOMPARE(await(m_storage.read(u"refreshToken"_s)), u"r"_s);
    await(storage->remove(u"refreshToken"_s));
}

QTEST_GUILESS_MAIN(TestKeychainStorage)
#include "tst_keychain_storage.moc"
