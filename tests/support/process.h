#pragma once

// Child processes for tests and benchmarks: always an argument vector (never a shell), always a
// time limit, and a process still running at its limit is killed by its own id.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

namespace tolvane::test {

struct CommandResult {
    int exitCode = -1;     // -1 when it did not start, crashed, or was killed at its limit
    bool finished = false; // ended within its limit
    QByteArray output;     // standard output, with standard error when the channels are merged
    QByteArray errors;     // standard error when it is kept apart
};

// Finishes a started process: writes `input`, closes its standard input and waits up to
// `timeoutMs` for the end; a process still running then is killed.
CommandResult finishCommand(QProcess& process, const QByteArray& input = {}, int timeoutMs = 15000);

// Runs a program to its end (or its limit), standard error merged into the output.
CommandResult runCommand(const QString& program, const QStringList& arguments,
                         const QByteArray& input = {}, int timeoutMs = 15000);

// The child is killed when the test process dies, even by a crash that skips every destructor:
// nothing a test starts outlives its run. `alsoInChild` runs in the child before its program
// (QProcess keeps one such function: this is the one).
void endWithParent(QProcess& process, std::function<void()> alsoInChild = {});

// The path of a system tool, also found in the sbin folders when they are not on PATH.
QString findTool(const QString& name);

// A user's ids; false when there is no such user.
bool userIds(const QString& user, uid_t& uid, gid_t& gid);
// setpriv's prefix that runs a command as `user` with that user's group and no others (root
// only); for a user that does not exist, a command that runs nothing and fails.
QStringList asUser(const QString& user);

} // namespace tolvane::test
