#pragma once

// What a running lab leaves in its state directory for `exec` and `down`: the file lab.env
// (KEY=VALUE lines, written once the lab is up) and one client home per run.

#include <QMap>
#include <QString>

#include <optional>

namespace tolvane::lab {

struct LabRecord {
    qint64 owner = 0;           // the process of `tolvane-lab up` (the holder of its lock)
    QString prefix;             // of the namespace and interface names
    QString clientNamespace;    // where the client runs
    QString user;               // who runs the client through the tunnel service; empty: root
    QMap<QString, QString> env; // what the client needs: service, CA file, interface, home
};

// The lab's lock, held by `tolvane-lab up` for as long as the lab exists. It is what proves
// which process a lab is: a process id left in a file by a lab that died may belong to anyone
// by now. A record lock, so that the kernel names its holder and drops it with its process.
class LabLock {
public:
    LabLock() = default;
    ~LabLock();
    LabLock(const LabLock&) = delete;
    LabLock& operator=(const LabLock&) = delete;

    // False when another process holds it (or the file cannot be opened).
    bool acquire(const QString& stateDir);

private:
    int m_fd = -1;
};

// The process holding the lab's lock: the running lab, if there is one. Not for the lab's own
// process (see removeDeadRuns).
std::optional<qint64> lockHolder(const QString& stateDir);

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
// The record of the lab that holds the lock, if any; its owner is the lock's holder.
std::optional<LabRecord> runningLab(const QString& stateDir);

// Client homes and the record of every run but the running one (`running`: its process id, 0
// when none runs). The lab's own process passes itself: it must never open the lock file again,
// as closing any descriptor of it would drop its lock.
void removeDeadRuns(const QString& stateDir, qint64 running);

} // namespace tolvane::lab
