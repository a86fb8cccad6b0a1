// The Debian package, as a user installs it: built from this build by cpack, checked by the tools
// the Debian world uses, then installed with apt-get into a throw-away copy of this machine's
// root (an overlay over / in a mount namespace of the test's own, entered with nsenter), used,
// and purged. Nothing of the real machine changes; nothing is downloaded (apt-get and the
// client's commands run without a network).
#include "support/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::test::CommandResult;
using tolvane::test::findTool;
using tolvane::test::runCommand;

namespace {

const QString kAppId = u"com.tolvanevpn.TolvaneVPN"_s;

} // namespace

class TstE2ePackage : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    QString m_deb;
    QProcess m_holder; // lives in the copy of the machine; commands join its namespace

    // A command inside the copy of the machine, as root there.
    CommandResult inCopy(const QStringList& command, int timeoutMs = 120000) {
        return runCommand(findTool(u"nsenter"_s),
                          QStringList{u"--target"_s, QString::number(m_holder.processId()),
                                      u"--mount"_s, u"--root"_s, u"--wd"_s, u"--"_s} +
                              command,
                          {}, timeoutMs);
    }
    bool existsInCopy(const QString& path) {
        return inCopy({u"test"_s, u"-e"_s, path}).exitCode == 0 ||
               inCopy({u"test"_s, u"-L"_s, path}).exitCode == 0;
    }

    // The overlay over / with its writable half on a tmpfs, and the kernel's file systems bound
    // into it; the holder is chrooted there and waits.
    bool startCopy() {
        const QByteArray top = QFile::encodeName(m_work.filePath(u"copy"_s));
        QDir().mkpath(m_work.filePath(u"copy"_s));
        m_holder.setProcessChannelMode(QProcess::MergedChannels);
        tolvane::test::endWithParent(m_holder, [top] {
            const QByteArray layers = top + "/layers";
            const QByteArray merged = top + "/merged";
            const QByteArray options =
                "lowerdir=/,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
            const bool made =
                ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mkdir(layers.constData(), 0700) == 0 &&
                ::mount("tmpfs", layers.constData(), "tmpfs", 0, "mode=0700") == 0 &&
                ::mkdir((layers + "/upper").constData(), 0755) == 0 &&
                ::mkdir((layers + "/work").constData(), 0755) == 0 &&
                ::mkdir(merged.constData(), 0755) == 0 &&
                ::mount("overlay", merged.constData(), "overlay", 0, options.constData()) == 0 &&
                ::mount("/dev", (merged + "/dev").constData(), nullptr, MS_BIND | MS_REC,
                        nullptr) == 0 &&
                ::mount("proc", (merged + "/proc").constData(), "proc", 0, nullptr) == 0 &&
                ::mount("/sys", (merged + "/sys").constData(), nullptr, MS_BIND | MS_REC,
                        nullptr) == 0 &&
                ::chroot(merged.constData()) == 0 && ::chdir("/") == 0;
            if (!made)
                ::_exit(125);
        });
        m_holder.start(u"/bin/sleep"_s, {u"1200"_s});
        if (!m_holder.waitForStarted(5000))
            return false;
        // Ready once the holder's root is the copy (its /proc shows it chrooted).
        for (int i = 0; i < 100; ++i) {
            if (QFileInfo(u"/proc/%1/root"_s.arg(m_holder.processId())).symLinkTarget() != u"/"_s)
                return m_holder.state() == QProcess::Running;
            m_holder.waitForFinished(20);
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("needs root: the test installs a package into a copy of the machine");
        for (const QString& tool : {u"nsenter"_s, u"apt-get"_s, u"lintian"_s})
            if (findTool(tool).isEmpty())
                QSKIP(qPrintable(tool + u" is not installed"_s));
        QVERIFY(m_work.isValid());
        QVERIFY(!QFileInfo::exists(u"/usr/lib/tolvanevpn"_s));
        const QString out = m_work.filePath(u"package"_s);
        QProcess cpack;
        cpack.setWorkingDirectory(QStringLiteral(TOLVANE_BUILD_DIR));
        cpack.setProcessChannelMode(QProcess::MergedChannels);
        cpack.start(QStringLiteral(TOLVANE_CPACK), {u"-B"_s, out});
        const CommandResult built = tolvane::test::finishCommand(cpack, {}, 240000);
        QVERIFY2(built.exitCode == 0, built.output.constData());
        const QStringList debs = QDir(out).entryList({u"tolvanevpn_*_amd64.deb"_s});
        QCOMPARE(debs.size(), 1);
        m_deb = out + u'/' + debs.first();
        qInfo().noquote() << "package" << debs.first() << QFileInfo(m_deb).size() << "bytes";
    }

    void cleanupTestCase() {
        if (m_holder.state() != QProcess::NotRunning) {
            m_holder.kill();
            m_holder.waitForFinished(5000);
        }
        // The real machine never saw it.
        QVERIFY(!QFileInfo::exists(u"/usr/lib/tolvanevpn"_s));
        QVERIFY(runCommand(findTool(u"dpkg-query"_s), {u"-W"_s, u"tolvanevpn"_s}).exitCode != 0);
    }

    void passesDebiansChecks() {
        const CommandResult lintian = runCommand(
            findTool(u"lintian"_s), {u"--fail-on"_s, u"error,warning"_s, m_deb}, {}, 180000);
        QVERIFY2(lintian.exitCode == 0, lintian.output.constData());
        const CommandResult fields =
            runCommand(findTool(u"dpkg-deb"_s), {u"--field"_s, m_deb, u"Depends"_s});
        qInfo().noquote() << "Depends:" << fields.output.trimmed();
        for (const char* needed :
             {"wireguard-go", "wireguard-tools", "iproute2", "nftables", "libqt6core6", "polkitd"})
            QVERIFY2(fields.output.contains(needed), fields.output.constData());
        // Nothing of the development service, the lab or the tests.
        const CommandResult contents =
            runCommand(findTool(u"dpkg-deb"_s), {u"--contents"_s, m_deb});
        for (const char* unwanted : {"devservice", "tolvane-lab", "tst_", "probe"})
            QVERIFY2(!contents.output.contains(unwanted), contents.output.constData());

        const CommandResult desktop = runCommand(
            findTool(u"desktop-file-validate"_s),
            {QStringLiteral(TOLVANE_SOURCE_DIR) + u"/packaging/"_s + kAppId + u".desktop"_s});
        QVERIFY2(desktop.exitCode == 0 && desktop.output.isEmpty(), desktop.output.constData());
        const CommandResult metainfo = runCommand(
            findTool(u"appstreamcli"_s),
            {u"validate"_s, u"--no-net"_s,
             QStringLiteral(TOLVANE_BUILD_DIR) + u"/packaging/"_s + kAppId + u".metainfo.xml"_s});
        QVERIFY2(metainfo.exitCode == 0, metainfo.output.constData());
    }

    void installsRunsAndPurgesInACopyOfTheMachine() {
        QVERIFY2(startCopy(), m_holder.readAll().constData());
        const QString inside = u"/proc/%1/root/tmp/"_s.arg(m_holder.processId());
        QVERIFY(QFile::copy(m_deb, inside + QFileInfo(m_deb).fileName()));
        const QString deb = u"/tmp/"_s + QFileInfo(m_deb).fileName();

        // Without a network, nothing can be downloaded: dependencies come from what is installed.
        CommandResult r = inCopy({u"unshare"_s, u"--net"_s, u"apt-get"_s, u"install"_s, u"-y"_s,
                                  u"--no-install-recommends"_s, deb},
                                 300000);
        QVERIFY2(r.exitCode == 0, r.output.constData());

        r = inCopy({u"/usr/bin/tolvanevpn-cli"_s, u"--version"_s});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.output.trimmed(), QByteArray("tolvanevpn-cli " TOLVANE_VERSION));
        // No network at all (a namespace of its own), a service address on loopback.
        r = inCopy({u"env"_s, u"HOME=/tmp"_s, u"DBUS_SESSION_BUS_ADDRESS=disabled:"_s,
                    u"TOLVANE_API_BASE_URL=https://127.0.0.1:9"_s, u"unshare"_s, u"--net"_s,
                    u"/usr/bin/tolvanevpn-cli"_s, u"status"_s});
        QVERIFY2(r.exitCode == 0, r.output.constData());
        QVERIFY2(r.output.contains("Account: signed out") && r.output.contains("Not protected"),
                 r.output.constData());

        // Where the menu and the icon theme look.
        for (const QString& path : {u"/usr/share/applications/%1.desktop"_s.arg(kAppId),
                                    u"/usr/share/icons/hicolor/scalable/apps/%1.svg"_s.arg(kAppId),
                                    u"/usr/share/icons/hicolor/48x48/apps/%1.png"_s.arg(kAppId),
                                    u"/usr/share/metainfo/%1.metainfo.xml"_s.arg(kAppId),
                                    u"/usr/share/man/man1/tolvanevpn-cli.1.gz"_s,
                                    u"/lib/systemd/system/tolvanevpn-daemon.service"_s,
                                    u"/usr/share/polkit-1/actions/com.tolvanevpn.Daemon.policy"_s})
            QVERIFY2(existsInCopy(path), qPrintable(path));
        QVERIFY(inCopy({u"grep"_s, u"-q"_s, u"^ExecStart=/usr/lib/tolvanevpn/tolvanevpn-daemon$"_s,
                        u"/lib/systemd/system/tolvanevpn-daemon.service"_s})
                    .exitCode == 0);

        const CommandResult listed = inCopy({u"dpkg-query"_s, u"-L"_s, u"tolvanevpn"_s});
        QCOMPARE(listed.exitCode, 0);
        r = inCopy({u"apt-get"_s, u"purge"_s, u"-y"_s, u"tolvanevpn"_s}, 300000);
        QVERIFY2(r.exitCode == 0, r.output.constData());
        // Every file of ours is gone, and so are the folders only we had.
        QStringList left;
        for (const QByteArray& line : listed.output.split('\n')) {
            const QString path = QString::fromUtf8(line.trimmed());
            const bool ours = path.contains(u"tolvanevpn"_s) || path.contains(kAppId) ||
                              path.contains(u"com.tolvanevpn"_s);
            if (!path.isEmpty() && ours && existsInCopy(path))
                left << path;
        }
        for (const QString& path :
             {u"/var/lib/tolvanevpn"_s, u"/run/tolvanevpn"_s,
              u"/etc/systemd/system/multi-user.target.wants/tolvanevpn-daemon.service"_s,
              u"/etc/systemd/system/dbus-com.tolvanevpn.Daemon.service"_s}) {
            if (existsInCopy(path))
                left << path;
        }
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
    }
};

QTEST_GUILESS_MAIN(TstE2ePackage)
#include "tst_e2e_package.moc"
