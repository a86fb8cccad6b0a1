#pragma once

#include "support/xvfb_display.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One Wine session for a test run: its own X server, its own prefix in a temporary folder and a
// persistent wineserver, the cross-built program beside its stand-ins, and the probe that looks at
// and drives the program's window. Everything it started ends with it.
class WineSession {
public:
    explicit WineSession(QString windowsBinDir);
    ~WineSession();
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    bool start(QString* error);

    // Starts tolvanevpn.exe with the arguments; extra adds to the session's environment.
    std::unique_ptr<QProcess> startProgram(const QStringList& arguments,
                                           const QProcessEnvironment& extra = {});
    // Ends a program that is still running and waits for it.
    static void stop(QProcess& program);

    // Sends one command to the probe and returns its one-line answer ("" on time-out).
    QString ask(const QString& command);

    // The stand-ins' log since the last clearLog(), one entry per line.
    QStringList log() const;
    // The entries that begin with prefix, without it.
    QStringList logged(const QString& prefix) const;
    void clearLog();

    // Windows paths of the program's files.
    QString windowsPath(const QString& unixPath) const;
    QString programPath() const;

private:
    bool run(const QStringList& command, int timeoutMs, QString* error);

    QString m_bin;
    QTemporaryDir m_dir;
    tolvane::test::XvfbDisplay m_display;
    QProcessEnvironment m_environment;
    QProcess m_probe;
    bool m_serverStarted = false;
};
