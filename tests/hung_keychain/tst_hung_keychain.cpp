#include "core/storage/secrets.h"
#include "core/storage/secure_store.h"
#include "keychain_storage.h"
#include "support/await.h"
#include "support/files.h"
#include "support/private_bus.h"
#include "support/process.h"
#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"
#include "ui/shell_harness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

void tolvane_register_secure_storage(tolvane::platform::PluginRegistry& registry);

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tolvane::SecureStore;
using tolvane::platform::PlatformError;
using tolvane::platform::SecureStorage;
using tolvane::plugins::KeychainOptions;
using tolvane::plugins::KeychainStorage;
using tolvane::test::await;
using tolvane::test::CommandResult;
using tolvane::test::endWithParent;
using tolvane::test::fileObject;
using tolvane::test::finishCommand;
using tolvane::test::modeOf;
using tolvane::test::PrivateBus;
using tolvane::test::UiApp;

namespace {

// What the user may wait, with the keychain hung, for an answer or a first screen.
constexpr qint64 kPatienceMs = 5000;

QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    g_messages.append(QString::fromLatin1(context.category ? context.category : "") + u": "_s +
                      message);
    g_previousHandler(type, context, message);
}

// What one operation ended with: "ok" or the platform error's code.
template <class T>
QCoro::Task<QString> outcome(QCoro::Task<T> operation) {
    try {
        co_await std::move(operation);
        co_return u"ok"_s;
    } catch (const PlatformError& e) {
        co_return e.code();
    }
}

} // namespace

// A session bus whose Secret Service is activated on demand by a program that never takes the
// name, as with a hung keyring daemon: every call to it waits for the bus's reply timeout.
class TestHungKeychain : public QObject {
    Q_OBJECT

    PrivateBus m_bus;
    QTemporaryDir m_dir;

    QString home() const { return m_dir.filePath(u"home"_s); }
    QString secretsFile() const { return home() + u"/data/com.tolvanevpn.app/secrets.json"_s; }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_bus.start({{u"org.freedesktop.secrets"_s, u"/bin/sleep 600"_s}}),
                 qPrintable(m_bus.error()));
        // Before anything in this process talks to D-Bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address());
        qputenv("HOME", home().toUtf8());
        qputenv("XDG_DATA_HOME", (home() + u"/data"_s).toUtf8());
        qputenv("XDG_CONFIG_HOME", (home() + u"/config"_s).toUtf8());
        // Signed out, the client asks the service nothing; should it, only a closed local port.
        qputenv("TOLVANE_API_BASE_URL", "https://127.0.0.1:9");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home() + u"/config"_s);
        g_previousHandler = qInstallMessageHandler(keepMessage);
    }

    void cleanupTestCase() {
        qInstallMessageHandler(g_previousHandler);
        tolvane::platform::PluginRegistry::global().clear();
        const QList<pid_t> started = m_bus.startedProcesses();
        m_bus.stop();
        for (const pid_t pid : started)
            QVERIFY2(!PrivateBus::running(pid),
                     qPrintable(u"process %1 outlived the bus"_s.arg(pid)));
    }

    // The first run on this bus: status answers after one bounded wait, not the bus's.
    void statusFromTheCommandLine() {
        QProcess cli;
        endWithParent(cli);
        // The command line keeps its warnings quiet unless asked; the store's line is wanted here.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_LOGGING_RULES"_s, u"tolvane.store.warning=true"_s);
        cli.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        cli.start(QStringLiteral(TOLVANE_CLI_PATH), {u"status"_s});
        const CommandResult result = finishCommand(cli, {}, int(kPatienceMs));
        const qint64 elapsed = clock.elapsed();
        const QString out = QString::fromUtf8(result.output);
        const QString err = QString::fromUtf8(result.errors);
        qInfo("status took %lld ms", elapsed);
        QVERIFY2(result.finished, qPrintable(u"no answer after %1 ms\n"_s.arg(elapsed) + err));
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(out.contains(u"Account: signed out"_s), qPrintable(out));
        QVERIFY2(err.contains(u"did not answer"_s), qPrintable(err));
        // The keychain was really being started, and still is.
        QVERIFY(!m_bus.startedProcesses().isEmpty());
    }

    // On KDE, QtKeychain talks to the desktop's wallet: a session whose wallet never answers
    // gets its answer after one bounded wait too, and a wallet QtKeychain would pass over for the
    // Secret Service costs no wait of its own. Each row has a bus of its own.
    void walletSessionsFromTheCommandLine_data() {
        QTest::addColumn<QStringList>("desktop"); // NAME=VALUE
        QTest::addColumn<QStringList>("hung"); // bus names served by a program that never answers
        QTest::addColumn<bool>("silent");      // the run says the keychain did not answer
        const QString kwallet4 = u"org.kde.kwalletd"_s;
        const QString kwallet5 = u"org.kde.kwalletd5"_s;
        const QString secrets = u"org.freedesktop.secrets"_s;
        QTest::newRow("KDE 4, its wallet hung")
            << QStringList{u"XDG_CURRENT_DESKTOP=KDE"_s, u"KDE_SESSION_VERSION=4"_s}
            << QStringList{kwallet4} << true;
        QTest::newRow("KDE 4 named by the session, its wallet hung")
            << QStringList{u"DESKTOP_SESSION=kde4"_s} << QStringList{kwallet4} << true;
        QTest::newRow("Plasma 5, its wallet and the Secret Service hung")
            << QStringList{u"XDG_CURRENT_DESKTOP=KDE"_s, u"KDE_SESSION_VERSION=5"_s}
            << QStringList{kwallet5, secrets} << true;
        QTest::newRow("Plasma 5, its wallet hung, no Secret Service")
            << QStringList{u"XDG_CURRENT_DESKTOP=KDE"_s, u"KDE_SESSION_VERSION=5"_s}
            << QStringList{kwallet5} << false;
    }
    void walletSessionsFromTheCommandLine() {
        QFETCH(QStringList, desktop);
        QFETCH(QStringList, hung);
        QFETCH(bool, silent);
        QMap<QString, QString> activatable;
        for (const QString& name : std::as_const(hung))
            activatable.insert(name, u"/bin/sleep 600"_s);
        PrivateBus bus;
        QVERIFY2(bus.start(activatable), qPrintable(bus.error()));
        QTemporaryDir rowHome;
        QVERIFY(rowHome.isValid());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CURRENT_DESKTOP", "KDE_SESSION_VERSION", "DESKTOP_SESSION",
                                 "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            environment.remove(QString::fromLatin1(name));
        for (const QString& pair : std::as_const(desktop))
            environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromUtf8(bus.address()));
        environment.insert(u"HOME"_s, rowHome.path());
        environment.insert(u"XDG_DATA_HOME"_s, rowHome.filePath(u"data"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, rowHome.filePath(u"config"_s));
        environment.insert(u"QT_LOGGING_RULES"_s, u"tolvane.store.warning=true"_s);
        QProcess cli;
        endWithParent(cli);
        cli.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        cli.start(QStringLiteral(TOLVANE_CLI_PATH), {u"status"_s});
        const CommandResult result = finishCommand(cli, {}, int(kPatienceMs));
        const qint64 elapsed = clock.elapsed();
        const QString out = QString::fromUtf8(result.output);
        const QString err = QString::fromUtf8(result.errors);
        qInfo("status took %lld ms", elapsed);
        QVERIFY2(result.finished, qPrintable(u"no answer after %1 ms\n"_s.arg(elapsed) + err));
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(out.contains(u"Account: signed out"_s), qPrintable(out));
        QVERIFY2(err.contains(u"did not answer"_s) == silent, qPrintable(err));
        // The hung service was really being started.
        QVERIFY(!bus.startedProcesses().isEmpty());
    }

    // The window leaves the splash for the first screen after one bounded wait; a secret that is
    // written meanwhile goes to the owner-only file.
    void firstScreenOfTheWindow() {
        auto& registry = tolvane::platform::PluginRegistry::global();
        tolvane_register_secure_storage(registry);
        g_messages.clear();

        QElapsedTimer clock;
        clock.start();
        UiApp app;
        QVERIFY(app.window);
        auto keys = SecureStore::instance().saveWgKeys(u"private-key-secret"_s, u"public"_s);
        QVERIFY(QTest::qWaitFor([&] { return app.currentScreenName() == u"onboardingScreen"_s; },
                                int(kPatienceMs)));
        const qint64 elapsed = clock.elapsed();
        qInfo("first screen after %lld ms", elapsed);
        QVERIFY2(elapsed < kPatienceMs, qPrintable(QString::number(elapsed)));

        await(std::move(keys), 1s); // the decision is made: no second wait
        QCOMPARE(modeOf(secretsFile()), mode_t(0600));
        QCOMPARE(fileObject(secretsFile()).value(u"wgPrivateKey"_s).toString(),
                 u"private-key-secret"_s);
        QCOMPARE(await(SecureStore::instance().wgPrivateKey(), 1s), u"private-key-secret"_s);

        const QStringList told = g_messages.filter(u"tolvane.store: The keychain did not answer"_s);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(secretsFile()), qPrintable(told.first()));
        QVERIFY(g_messages.filter(u"private-key-secret"_s).isEmpty());
    }

    // However many calls start together, they share one bounded wait, and later calls do not
    // wait at all.
    void concurrentCallsShareOneWait() {
        const KeychainOptions options{500ms};
        KeychainStorage storage(u"com.tolvanevpn.app"_s, options);
        const QString silent = QString::fromLatin1(SecureStorage::notAnsweringCode);

        QElapsedTimer clock;
        clock.start();
        std::vector<QCoro::Task<QString>> first;
        first.push_back(outcome(storage.read(u"accessToken"_s)));
        first.push_back(outcome(storage.read(u"deviceId"_s)));
        first.push_back(outcome(storage.read(u"wgPrivateKey"_s)));
        first.push_back(outcome(storage.write(u"refreshToken"_s, u"r"_s)));
        for (QCoro::Task<QString>& task : first)
            QCOMPARE(await(std::move(task)), silent);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(await(outcome(storage.remove(u"accessToken"_s))), silent);
        // One wait each would take 4 s.
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= options.probeTimeout.count() - 50,
                 qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 3 * options.probeTimeout.count(), qPrintable(QString::number(elapsed)));
    }
};

QTEST_MAIN(TestHungKeychain)
#include "tst_hung_keychain.moc"
