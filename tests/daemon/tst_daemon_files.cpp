// The files that install the tunnel service: systemd must accept the unit as it is (an unknown
// value only warns, so any warning fails here), and the unit, the bus's activation file and the
// bus policy must name the same service, or the first call would never start it.
#include "daemon_protocol.h"

#include "support/process.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using tolvane::test::findTool;

namespace {

const QString kData = QStringLiteral(TOLVANE_DAEMON_DATA);

QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The value of `key=` in an ini-style text; empty when missing.
QString valueOf(const QString& text, const QString& key) {
    const QRegularExpression line(u"^%1=(.*)$"_s.arg(QRegularExpression::escape(key)),
                                  QRegularExpression::MultilineOption);
    return line.match(text).captured(1).trimmed();
}

} // namespace

class TstDaemonFiles : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // The unit as installed, but starting this build's daemon (verify wants the program).
    QString unitForThisBuild() {
        QString unit = fileText(kData + u"/tolvanevpn-daemon.service"_s);
        unit.replace(QRegularExpression(u"^ExecStart=.*$"_s, QRegularExpression::MultilineOption),
                     u"ExecStart="_s + QStringLiteral(TOLVANE_DAEMON_PATH));
        const QString path = m_dir.filePath(u"tolvanevpn-daemon.service"_s);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(unit.toUtf8());
        return path;
    }

private Q_SLOTS:
    void systemdAcceptsTheUnit() {
        const QString analyze = findTool(u"systemd-analyze"_s);
        if (analyze.isEmpty())
            QSKIP("systemd-analyze is not installed");
        const QString unit = unitForThisBuild();
        QVERIFY(!unit.isEmpty());
        QProcess verify;
        verify.setProcessChannelMode(QProcess::SeparateChannels);
        verify.start(analyze, {u"verify"_s, unit});
        const tolvane::test::CommandResult result = tolvane::test::finishCommand(verify, {}, 30000);
        QVERIFY2(result.exitCode == 0 && result.errors.isEmpty() && result.output.isEmpty(),
                 (result.output + result.errors).constData());

        // How exposed the service is, as systemd rates it (shown in the README).
        const tolvane::test::CommandResult security = tolvane::test::runCommand(
            analyze, {u"security"_s, u"--offline=true"_s, unit}, {}, 30000);
        const QRegularExpression overall(u"Overall exposure level for \\S+: ([0-9.]+) (\\w+)"_s);
        const auto match = overall.match(QString::fromUtf8(security.output));
        QVERIFY2(match.hasMatch(), security.output.constData());
        qInfo().noquote() << "exposure" << match.captured(1) << match.captured(2);
        QVERIFY2(match.captured(1).toDouble() < 5.0, security.output.constData());
    }

    void theFilesNameOneService() {
        namespace protocol = tolvane::wg::daemon;
        const QString unit = fileText(kData + u"/tolvanevpn-daemon.service"_s);
        const QString activation = fileText(kData + u"/com.tolvanevpn.Daemon.service"_s);
        const QString policy = fileText(kData + u"/com.tolvanevpn.Daemon.conf"_s);
        const QString action = fileText(kData + u"/com.tolvanevpn.Daemon.policy"_s);
        QCOMPARE(valueOf(unit, u"Type"_s), u"dbus"_s);
        QCOMPARE(valueOf(unit, u"BusName"_s), protocol::kServiceName);
        QCOMPARE(valueOf(activation, u"Name"_s), protocol::kServiceName);
        QCOMPARE(valueOf(activation, u"SystemdService"_s), u"tolvanevpn-daemon.service"_s);
        QCOMPARE(valueOf(activation, u"Exec"_s), valueOf(unit, u"ExecStart"_s));
        QCOMPARE(valueOf(activation, u"User"_s), u"root"_s);
        QVERIFY(policy.contains(u"<allow own=\"%1\"/>"_s.arg(protocol::kServiceName)));
        QVERIFY(action.contains(u"<action id=\"%1\">"_s.arg(protocol::kControlAction)));
    }
};

QTEST_GUILESS_MAIN(TstDaemonFiles)
#include "tst_daemon_files.moc"
