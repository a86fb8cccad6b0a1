// tolvanevpn-daemon: owns the WireGuard tunnel on behalf of clients that do not run as root.
// It hosts the same tunnel component a root client runs in-process, and answers on the system
// bus as com.tolvanevpn.Daemon. The tunnel outlives it: ending the daemon leaves the tunnel
// up, and the next daemon adopts it.
#include "daemon_protocol.h"
#include "linux_tunnel.h"
#include "tunnel_service.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

namespace protocol = tolvane::wg::daemon;

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop normally, so the bus name is given up cleanly.
void quitOnSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(g_signalPipe[0], &byte, 1);
        qCInfo(lcDaemon()) << "ending; the tunnel stays as it is";
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void fail(const QString& text) {
    std::fprintf(stderr, "tolvanevpn-daemon: %s\n", qPrintable(text));
    std::fflush(stderr);
    QCoreApplication::exit(1);
}

struct Settings {
    QString interfaceName;
    tolvane::wg::LinuxWireGuardTunnel::Options tunnel;
};

QCoro::Task<void> serve(Settings settings,
                        std::unique_ptr<tolvane::wg::LinuxWireGuardTunnel>& tunnel,
                        std::unique_ptr<tolvane::daemon::TunnelService>& service) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        fail(u"cannot reach the system bus: "_s + bus.lastError().message());
        co_return;
    }
    tunnel = std::make_unique<tolvane::wg::LinuxWireGuardTunnel>(settings.tunnel);
    try {
        // The name is the service's own setting; a tunnel left by an earlier run is adopted.
        co_await tunnel->initialize(u"TolvaneVPN"_s, settings.interfaceName);
    } catch (const tolvane::platform::PlatformError& error) {
        fail(error.message());
        co_return;
    }
    service = std::make_unique<tolvane::daemon::TunnelService>(
        *tunnel, bus, tolvane::daemon::TunnelService::polkit(bus));
    if (!bus.registerObject(protocol::kObjectPath, protocol::kInterface, service.get(),
                            QDBusConnection::ExportScriptableSlots |
                                QDBusConnection::ExportScriptableSignals)) {
        fail(u"cannot register the service object: "_s + bus.lastError().message());
        co_return;
    }
    // Only now, with the tunnel known, may callers find the service.
    if (!bus.registerService(protocol::kServiceName)) {
        fail(u"cannot own %1: %2"_s.arg(protocol::kServiceName, bus.lastError().message()));
        co_return;
    }
    qCInfo(lcDaemon()) << "serving" << protocol::kServiceName << "for interface"
                       << tunnel->interfaceName();
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

// Parameters, not a lambda's captures: they live in the coroutine's frame.
QCoro::Task<void> bringDown(tolvane::wg::LinuxWireGuardTunnel& tunnel, QString interfaceName,
                            int& status) {
    try {
        co_await tunnel.initialize(u"TolvaneVPN"_s, interfaceName);
        co_await tunnel.stop();
        status = 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tolvanevpn-daemon: %s\n", error.what());
    }
    QCoreApplication::quit();
}

// Without the bus: the tunnel down with everything it changed, as a stop does.
int takeDown(const Settings& settings) {
    tolvane::wg::LinuxWireGuardTunnel tunnel(settings.tunnel);
    int status = 1;
    QTimer::singleShot(0, &tunnel, [&] { bringDown(tunnel, settings.interfaceName, status); });
    QCoreApplication::exec();
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"tolvanevpn-daemon"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVANE_DAEMON_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"The TolvaneVPN tunnel service: runs the WireGuard tunnel for the client on the "
        u"system bus (com.tolvanevpn.Daemon). Needs root."_s);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption interfaceOption(u"interface"_s, u"The tunnel's interface name."_s,
                                             u"name"_s, u"TolvaneVPN"_s);
    const QCommandLineOption stateOption(u"state-dir"_s,
                                         u"Notes that live as long as the machine runs."_s,
                                         u"dir"_s, u"/run/tolvanevpn"_s);
    const QCommandLineOption backupOption(u"backup-dir"_s,
                                          u"Backups that survive a reboot (the resolver's)."_s,
                                          u"dir"_s, u"/var/lib/tolvanevpn"_s);
    const QCommandLineOption resolvOption(u"resolv-conf"_s, u"The resolver file to rewrite."_s,
                                          u"path"_s, u"/etc/resolv.conf"_s);
    const QCommandLineOption dnsOption(
        u"dns-method"_s, u"How DNS is set: auto (systemd-resolved when it runs), resolv.conf."_s,
        u"method"_s, u"auto"_s);
    const QCommandLineOption takeDownOption(
        u"take-down"_s, u"Bring a running tunnel down and end (when the package is removed)."_s);
    parser.addOptions(
        {interfaceOption, stateOption, backupOption, resolvOption, dnsOption, takeDownOption});
    parser.process(app);

    Settings settings;
    settings.interfaceName = parser.value(interfaceOption);
    settings.tunnel.stateDirectory = parser.value(stateOption);
    settings.tunnel.backupDirectory = parser.value(backupOption);
    settings.tunnel.resolvConf = parser.value(resolvOption);
    const QString dnsMethod = parser.value(dnsOption);
    if (dnsMethod == u"resolv.conf"_s) {
        settings.tunnel.dnsMethod = tolvane::wg::DnsMethod::ResolvConf;
    } else if (dnsMethod != u"auto"_s) {
        std::fprintf(stderr, "tolvanevpn-daemon: unknown --dns-method %s\n", qPrintable(dnsMethod));
        return 2;
    }
    // The interface name comes from here, never from the environment of whoever started us.
    qunsetenv("TOLVANE_WG_INTERFACE");

    if (parser.isSet(takeDownOption))
        return takeDown(settings);

    quitOnSignals(app);
    std::unique_ptr<tolvane::wg::LinuxWireGuardTunnel> tunnel;
    std::unique_ptr<tolvane::daemon::TunnelService> service;
    QTimer::singleShot(0, &app, [&] { serve(settings, tunnel, service); });
    const int status = QCoreApplication::exec();
    service.reset();
    tunnel.reset();
    return status;
}
