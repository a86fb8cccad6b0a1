/*
 * Turns SIGTERM and SIGINT into a quit of the Qt event loop through a socket pair. The handler
 * writes one byte to one end, and a socket notifier on the other end drains it and calls quit().
 */
#include "stop_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace devservice {

namespace {

int g_signalWrite = -1;

void onStopSignal(int) {
    // Only async-signal-safe calls here: hand the signal to the event loop.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signalWrite, &byte, 1);
    errno = saved;
}

} // namespace

void quitOnStopSignals(QCoreApplication& app) {
    int fds[2];
    // If the pair cannot be made, both signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    g_signalWrite = fds[0];
    auto* notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [fd = fds[1]] {
        char buffer[16];
        // Both ends are non-blocking, so the handler never blocks on a full socket and this drain
        // stops at EAGAIN.
        while (::read(fd, buffer, sizeof(buffer)) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace devservice
