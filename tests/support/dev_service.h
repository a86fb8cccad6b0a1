#pragma once

// The development service as a child process, for tests and benchmarks. It listens on a free
// loopback port by default, or wherever `listen` says, optionally behind a prefix such as
// `ip netns exec NS` (which runs it in place, so the process id stays the service's own). The
// process is ended by its id when the object goes, and dies with the test process if that is
// killed outright.
//
//   DevServiceProcess service;
//   QVERIFY(service.start(stateDir.path()));
//   ... service.baseUrl, service.caFile (trust only that CA), service.lines() ...

#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>

namespace tolvane::test {

// The service under test; TOLVANE_DEVSERVICE picks another build of it (e.g. a sanitizer one).
QString devServicePath();

class DevServiceProcess {
public:
    DevServiceProcess() = default;
    ~DevServiceProcess();
    DevServiceProcess(const DevServiceProcess&) = delete;
    DevServiceProcess& operator=(const DevServiceProcess&) = delete;

    // True once the service has said where it listens and where its CA file is. `extra` are
    // further flags; `prefix` runs before the program. On failure its output goes to the log.
    bool start(const QString& stateDir, const QStringList& extra = {},
               const QStringList& prefix = {},
               const QString& listen = QStringLiteral("127.0.0.1:0"));

    // Sends `signal` (SIGTERM lets it take its interface down) and waits for the end: its exit
    // code, or -1 when it did not end cleanly in time, in which case it is killed.
    int stop(int signal = SIGTERM);
    void kill();
    // Waits for an end the service chose itself (a failed start): its exit code, or -1.
    int exitCode();

    // Standard output so far, line by line.
    QStringList lines();
    // Standard output and standard error so far.
    QString output();
    qint64 processId() const { return m_process.processId(); }

    QString baseUrl; // https://ADDRESS:PORT
    quint16 port = 0;
    QString caFile;
    QString serverPublicKey; // with --wg-interface
    // Set before start(): one line per request on standard error ("GET /v1/me -> 200 (2 ms)"),
    // read through output().
    bool logRequests = false;

private:
    void readLines();

    QProcess m_process;
    QStringList m_lines;
    QByteArray m_errors;
};

} // namespace tolvane::test
