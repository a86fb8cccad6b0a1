#include "support/process.h"

#include <QStandardPaths>

#include <csignal>

#include <pwd.h>
#include <sys/prctl.h>

using namespace Qt::StringLiterals;

namespace tolvane::test {

CommandResult finishCommand(QProcess& process, const QByteArray& input, int timeoutMs) {
    CommandResult result;
    if (process.state() == QProcess::Starting)
        process.waitForStarted(timeoutMs);
    if (process.error() == QProcess::FailedToStart)
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    result.finished = process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (result.finished && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    // With merged channels there is nothing apart, and asking makes Qt warn on every command.
    if (process.processChannelMode() != QProcess::MergedChannels)
        result.errors = process.readAllStandardError();
    return result;
}

CommandResult runCommand(const QString& program, const QStringList& arguments,
                         const QByteArray& input, int timeoutMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return finishCommand(process, input, timeoutMs);
}

void endWithParent(QProcess& process, std::function<void()> alsoInChild) {
    process.setChildProcessModifier([alsoInChild = std::move(alsoInChild)] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (alsoInChild)
            alsoInChild();
    });
}

QString findTool(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s});
    return path;
}

bool userIds(const QString& user, uid_t& uid, gid_t& gid) {
    const passwd* entry = ::getpwnam(user.toLocal8Bit().constData());
    if (!entry)
        return false;
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    return true;
}

QStringList asUser(const QString& user) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!userIds(user, uid, gid))
        return {u"false"_s}; // runs nothing, fails: the test then says so
    return {findTool(u"setpriv"_s), u"--reuid=%1"_s.arg(uid), u"--regid=%1"_s.arg(gid),
            u"--clear-groups"_s, u"--"_s};
}

} // namespace tolvane::test
