#pragma once

// The system tools the Linux tunnel drives, each with an argument vector and never a shell.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tolvane::wg {

// An installed program by name, also from the administrator's directories; empty when missing.
QString findProgram(const QString& name);

// The useful tail of a tool's output: printable ASCII only, no banner frame, bounded.
QString outputTail(const QByteArray& output);

struct ProcessResult {
    bool ran = false;
    int exitCode = -1;
    QByteArray output;
};

// Runs `program` and waits; `newSession` detaches what it leaves behind from our terminal.
QCoro::Task<ProcessResult> runProgram(QString program, QStringList arguments,
                                      bool newSession = false,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                      QByteArray input = {});

// Starts `program` in a session of its own, so that it outlives us, with nothing of ours open
// but its output going nowhere. Spawned without copying this process (a window's is large), and
// so our child: processEnded() reaps it once it has ended. Its id, or nothing when it did not
// start.
std::optional<qint64> spawnDaemon(const QString& program, const QStringList& arguments);
// Whether process `pid` has ended: gone, or ended (reaped here when it is our child).
bool processEnded(qint64 pid);
// Whether something listens on the Unix socket at `path`.
bool socketListening(const QString& path);

bool mentionsPermission(const QByteArray& output);

// An address for `host` (itself when it is one), IPv4 preferred; nothing when it does not resolve.
QCoro::Task<std::optional<QString>> resolveHost(QString host);

// In place: resolv.conf may be a bind mount that cannot be replaced by a rename.
bool writeInPlace(const QString& path, const QByteArray& content);
bool usesResolved(const QString& resolvConf);

} // namespace tolvane::wg
