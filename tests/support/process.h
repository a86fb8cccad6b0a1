#pragma once

// Child processes for tests and benchmarks: always an argument vector (never a shell), always a
// time limit, and a process still running at its limit is killed by its own id.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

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

} // namespace tolvane::test
