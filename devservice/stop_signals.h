#pragma once

class QCoreApplication;

namespace devservice {

// SIGTERM and SIGINT end the event loop instead of the process, so that main() still removes
// what the service made (its WireGuard interface) and exits with status 0.
void quitOnStopSignals(QCoreApplication& app);

} // namespace devservice
