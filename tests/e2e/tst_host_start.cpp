// The Linux host program with a stand-in application library: a root that fails to load ends
// the process with status 1 however the application loads it.
#include "support/process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using tolvane::test::CommandResult;
using tolvane::test::endWithParent;
using tolvane::test::finishCommand;

class TestHostStart : public QObject {
    Q_OBJECT

    QTemporaryDir m_install;
    QTemporaryDir m_runtime;

private Q_SLOTS:
    void initTestCase() {
        // The host loads data/libapp.so beside its own executable.
        QVERIFY(m_install.isValid());
        QVERIFY(QDir(m_install.path()).mkdir(u"data"_s));
        QVERIFY(
            QFile::copy(QStringLiteral(TOLVANE_HOST_PATH), m_install.filePath(u"tolvanevpn"_s)));
        QVERIFY(QFile::copy(QStringLiteral(TOLVANE_FAKE_APP_PATH),
                            m_install.filePath(u"data/libapp.so"_s)));
    }

    void exitStatus_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("status");
        QTest::newRow("root fails inside the entry point") << "broken-now"_ba << 1;
        QTest::newRow("root fails from the event loop") << "broken-later"_ba << 1;
        QTest::newRow("root fails, then a quit") << "broken-then-quit"_ba << 1;
        QTest::newRow("root loads and quits") << "fine"_ba << 0;
    }
    void exitStatus() {
        QFETCH(QByteArray, mode);
        QFETCH(int, status);
        QProcess host;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"TOLVANE_FAKE_APP"_s, QString::fromLatin1(mode));
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // A channel of its own for one instance, apart from any other run of the program.
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"disabled:"_s);
        environment.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
        host.setProcessEnvironment(environment);
        host.setProcessChannelMode(QProcess::MergedChannels);
        endWithParent(host);
        host.start(m_install.filePath(u"tolvanevpn"_s), {});
        QVERIFY(host.waitForStarted(5000));
        const CommandResult ended = finishCommand(host, {}, 20000);
        QVERIFY2(ended.finished, "the host kept running");
        QVERIFY2(ended.exitCode == status, ended.output.constData());
    }
};

QTEST_GUILESS_MAIN(TestHostStart)
#include "tst_host_start.moc"
