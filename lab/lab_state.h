#pragma once

// What a running lab leaves in its state directory for `exec` and `down`: the file lab.env
// (KEY=VALUE lines, written once the lab is up) and one client home per run.

#include <QMap>
#include <QString>

#include <optional>

namespace tolvane::lab {

struct LabRecord {
    qint64 owner = 0;           // the process of `tolvane-lab up`
    QString prefix;             // of the namespace and interface names
    QString clientNamespace;    // where the client runs
    QMap<QString, QString> env; // what the client needs: service, CA file, interface, home
};

// $XDG_STATE_HOME/tolvane-lab, or ~/.local/state/tolvane-lab.
QString defaultStateDir();
QString recordPath(const QString& stateDir);
// The client's home of the run with this owner: its settings and its protected store's file.
QString clientHome(const QString& stateDir, qint64 owner);

bool processAlive(qint64 pid);

// Written atomically and readable only by its owner.
bool writeRecord(const QString& stateDir, const LabRecord& record, QString& error);
// None when missing or unreadable; `error` says why when the file exists but is refused (it
// must belong to this user and be writable by nobody else).
std::optional<LabRecord> readRecord(const QString& stateDir, QString& error);
// The record of a lab whose owner is still running, if any.
std::optional<LabRecord> runningLab(const QString& stateDir);

// Client homes and the record of runs whose owner is gone.
void removeDeadRuns(const QString& stateDir);

} // namespace tolvane::lab
