#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

// The child is killed when the test process dies, even by a crash that skips every destructor:
// no X server or Wine program outlives a test run.
inline void endWithParent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}
