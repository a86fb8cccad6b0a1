#include "keychain_storage.h"
#include "support/await.h"
#include "tolvane/platform/platform_error.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using tolvane::platform::PlatformError;
using tolvane::plugins::KeychainStorage;
using tolvane::test::await;

// With no Secret Service to talk to, every operation must fail with a platform error: never
// crash, never answer "none", never fall back to a plain-text settings file.
class TestKeychainUnreachable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // A bus address that leads nowhere; set before anything talks to D-Bus, and explicit so
        // that no bus gets auto-launched.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir.filePath(u"no-bus"_s).toUtf8());
        qputenv("HOME", m_dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(u"config"_s).toUtf8());
        qputenv("XDG_DATA_HOME", m_dir.filePath(u"data"_s).toUtf8());
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
    }

    void operationsFail_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("read") << u"read"_s;
        QTest::newRow("write") << u"write"_s;
        QTest::newRow("remove") << u"remove"_s;
    }

    void operationsFail() {
        QFETCH(QString, operation);
        KeychainStorage storage(u"com.tolvanevpn.app"_s);
        try {
            if (operation == u"read")
                (void)await(storage.read(u"accessToken"_s), std::chrono::seconds(30));
            else if (operation == u"write")
                await(storage.write(u"accessToken"_s, u"secret-value"_s), std::chrono::seconds(30));
            else
                await(storage.remove(u"accessToken"_s), std::chrono::seconds(30));
            QFAIL("the operation did not fail");
        } catch (const PlatformError& e) {
            QVERIFY(e.code().startsWith(u"keychain_"_s));
            QVERIFY(!e.message().contains(u"secret-value"_s));
        }
        // Nothing went to disk instead.
        const QStringList written =
            QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QVERIFY2(written.isEmpty(), qPrintable(written.join(u", "_s)));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestKeychainUnreachable)
#include "tst_keychain_unreachable.moc"
