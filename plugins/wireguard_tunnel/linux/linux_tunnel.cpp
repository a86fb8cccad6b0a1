#include "linux_tunnel.h"

#include "firewall.h"
#include "link_monitor.h"
#include "netlink.h"
#include "step_error.h"
#include "system_tools.h"
#include "uapi.h"
#include "wg_config.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tolvane::platform::PlatformError;

namespace tolvane::wg {

namespace {

const QString stageConnected = u"connected"_s;
const QString stageConnecting = u"connecting"_s;
const QString stageDisconnecting = u"disconnecting"_s;
const QString stageDisconnected = u"disconnected"_s;
const QString stageReconnect = u"reconnect"_s;

// wireguard-go makes its device and control socket within milliseconds; its background mode
// waits at most as long for the same.
constexpr std::chrono::milliseconds kDaemonReadyWait = 10s;
constexpr std::chrono::milliseconds kDaemonReadyPoll = 1ms;

} // namespace

LinuxWireGuardTunnel::LinuxWireGuardTunnel(QObject* parent)
    : LinuxWireGuardTunnel(Options{}, parent) {}

LinuxWireGuardTunnel::LinuxWireGuardTunnel(Options options, QObject* parent)
    : platform::WireGuardTunnel(parent)
    , m_options(std::move(options))
    , m_stage(stageDisconnected) {
    if (m_options.stateDirectory.isEmpty())
        m_options.stateDirectory = u"/run/tolvanevpn"_s;
    if (m_options.backupDirectory.isEmpty())
        m_options.backupDirectory = u"/var/lib/tolvanevpn"_s;
    if (m_options.resolvConf.isEmpty())
        m_options.resolvConf = u"/etc/resolv.conf"_s;
    m_poll.setSingleShot(true);
    connect(&m_poll, &QTimer::timeout, this, [this] { refresh(); });
}

LinuxWireGuardTunnel::~LinuxWireGuardTunnel() = default;

QCoro::Task<void> LinuxWireGuardTunnel::initialize(QString, QString win32ServiceName) {
    QString name = qEnvironmentVariable("TOLVANE_WG_INTERFACE");
    if (name.isEmpty())
        name = win32ServiceName;
    if (!isValidInterfaceName(name))
        throw PlatformError(u"invalid_interface_name"_s,
                            u"the tunnel name must be 1 to 15 letters, digits or _=+.-"_s);
    if (m_initialized && name == m_interface)
        co_return;
    m_interface = name;
    m_monitor = std::make_unique<LinkMonitor>(m_interface);
    connect(m_monitor.get(), &LinkMonitor::linkChanged, this, [this] { refresh(); });
    m_initialized = true;
    // What a tunnel changed, left without its tunnel, is what a reboot or a crash left behind.
    if (!interfaceIsOurs() && hasLeftovers())
        co_await tearDown();
    // The current stage is the starting point; only changes from here on are reported.
    m_stage = co_await computeStage();
    if (m_stage == stageConnecting)
        m_connectingFor.start();
    schedulePoll();
}

QCoro::Task<void> LinuxWireGuardTunnel::lockOperation() {
    while (m_busy)
        co_await qCoro(this, &LinuxWireGuardTunnel::operationFinished);
    m_busy = true;
}

void LinuxWireGuardTunnel::unlockOperation() {
    m_busy = false;
    Q_EMIT operationFinished();
}

QCoro::Task<void> LinuxWireGuardTunnel::start(QString, QString wgQuickConfig, QString) {
    if (!m_initialized)
        throw PlatformError(u"not_initialized"_s, u"the tunnel component is not initialised"_s);
    std::optional<Config> config;
    try {
        config.emplace(parseConfig(wgQuickConfig));
    } catch (const ConfigError& error) {
        throw PlatformError(u"invalid_config"_s, QString::fromUtf8(error.what()));
    }

    co_await lockOperation();
    QPointer<LinuxWireGuardTunnel> self(this);
    std::optional<StepError> failure;
    try {
        if (interfaceExists() && !interfaceIsOurs())
            throw StepError{
                u"interface_in_use"_s,
                u"an interface named %1 exists that TolvaneVPN did not create"_s.arg(m_interface)};
        // Starting takes over a tunnel left by this or an earlier process, and clears what a
        // vanished one left (rules, resolver, reverse-path setting). It goes first, so that the
        // server's name is looked up without it and a failure leaves no tunnel.
        if (interfaceExists() || hasLeftovers())
            co_await tearDown();
        co_await resolveEndpoints(*config);
        m_tracker.reset();
        co_await bringUp(*config);
    } catch (const StepError& error) {
        failure = error;
    } catch (const std::exception& error) {
        // The daemon's socket or anything unforeseen: the lock must still be released.
        failure = StepError{u"tunnel_start_failed"_s, QString::fromUtf8(error.what())};
    }
    if (failure && self && failure->code != u"interface_in_use"_s)
        co_await tearDown();
    if (self) {
        unlockOperation();
        refresh();
    }
    if (failure) {
        // The caller hears of it; the message is for whoever switches the details on.
        qCDebug(lcTunnel()) << "start failed:" << failure->code << failure->message;
        throw PlatformError(failure->code, failure->message);
    }
}

QCoro::Task<void> LinuxWireGuardTunnel::resolveEndpoints(Config& config) {
    for (Peer& peer : config.peers) {
        const auto address = co_await resolveHost(peer.endpointHost);
        if (!address)
            throw StepError{u"endpoint_unresolved"_s, u"the server's host name did not resolve"_s};
        peer.endpointHost = *address;
    }
}

QCoro::Task<void> LinuxWireGuardTunnel::bringUp(const Config& config) {
    const QString wireguardGo = findProgram(u"wireguard-go"_s);
    if (wireguardGo.isEmpty())
        throw StepError{u"tunnel_start_failed"_s, u"wireguard-go is not installed"_s};
    // A stop lists and removes rules through it.
    if (findProgram(u"ip"_s).isEmpty())
        throw StepError{u"tunnel_start_failed"_s, u"ip (iproute2) is not installed"_s};

    // Claimed before the device exists: a start cut short right after wireguard-go made it
    // still leaves an interface that the next start knows as its own.
    noteOwnership(true);
    if (!co_await startDaemonOnce(wireguardGo)) {
        // Its background mode says why it cannot start; asked only when the quick way failed.
        const QStringList daemonArguments{m_interface};
        const ProcessResult daemon = co_await runProgram(wireguardGo, daemonArguments, true);
        if (!daemon.ran || daemon.exitCode != 0) {
            if (mentionsPermission(daemon.output))
                throw StepError{u"permission_denied"_s,
                                u"creating the tunnel device needs administrator rights"_s};
            throw StepError{u"tunnel_start_failed"_s,
                            u"wireguard-go failed: "_s + outputTail(daemon.output)};
        }
    }
    noteOwnership(false);
    // The link notifications may come before the note that makes it ours: say so here.
    applyStage(stageConnecting);

    const bool all4 = config.routesAllV4();
    const bool all6 = config.routesAllV6();
    QByteArray request = buildSetRequest(config, all4 || all6 ? routingTable : 0);
    const QByteArray answer =
        co_await uapiExchange(uapiSocketPath(m_interface), std::move(request), 2s);
    if (const int error = parseSetAnswer(answer); error != 0)
        throw StepError{u"tunnel_start_failed"_s,
                        u"the tunnel daemon refused the configuration (errno %1)"_s.arg(error)};

    // The leak protection goes in before any route points into the tunnel.
    if (const std::optional<QByteArray> rules = firewallRules(config, m_interface, routingTable))
        co_await applyFirewall(*rules);

    if (all4)
        markSourceValid();
    if (all4 || all6)
        notePolicyRules();
    configureLink(config);

    co_await applyDns(config);
}

QCoro::Task<bool> LinuxWireGuardTunnel::startDaemonOnce(QString wireguardGo) {
    // In its foreground mode, detached: one start of the program, where its background mode
    // starts it a second time to run in. Ready once its control socket answers.
    const QStringList arguments{u"-f"_s, m_interface};
    const std::optional<qint64> pid = spawnDaemon(wireguardGo, arguments);
    if (!pid)
        co_return false;
    m_daemons.append(*pid);
    const QString socket = uapiSocketPath(m_interface);
    QElapsedTimer waited;
    waited.start();
    QTimer tick;
    tick.setSingleShot(true);
    while (!socketListening(socket)) {
        if (processEnded(*pid))
            co_return false;
        if (waited.elapsed() > kDaemonReadyWait.count()) {
            ::kill(pid_t(*pid), SIGTERM);
            co_return false;
        }
        tick.start(kDaemonReadyPoll);
        co_await qCoro(tick).waitForTimeout();
    }
    co_return true;
}

void LinuxWireGuardTunnel::configureLink(const Config& config) {
    // Straight to the kernel: a start spends no time starting `ip` for each family.
    const unsigned index = ::if_nametoindex(m_interface.toLatin1().constData());
    if (index == 0)
        throw StepError{u"tunnel_start_failed"_s, u"the tunnel device went away"_s};
    try {
        RouteNetlink netlink;
        for (const IpPrefix& address : config.addresses) {
            if (!address.v6)
                netlink.addAddress(index, address);
        }
        netlink.setLinkUp(index, config.mtu);
        for (const bool v6 : {false, true}) {
            if (v6) {
                for (const IpPrefix& address : config.addresses) {
                    if (address.v6)
                        netlink.addAddress(index, address);
                }
            }
            addRoutes(netlink, index, config, v6);
        }
    } catch (const NetlinkError& error) {
        const bool refused = error.error() == EPERM || error.error() == EACCES;
        throw StepError{refused ? u"permission_denied"_s : u"tunnel_start_failed"_s,
                        QString::fromUtf8(error.what())};
    }
}

void LinuxWireGuardTunnel::addRoutes(RouteNetlink& netlink, unsigned index, const Config& config,
                                     bool v6) const {
    // Longest prefixes first, as wg-quick does; a default route becomes the policy-rule pair
    // that sends everything but the tunnel's own marked packets to the tunnel's table.
    QList<IpPrefix> prefixes;
    for (const Peer& peer : config.peers) {
        for (const IpPrefix& prefix : peer.allowedIps) {
            const bool seen = std::any_of(prefixes.cbegin(), prefixes.cend(),
                                          [&](const auto& p) { return p.text() == prefix.text(); });
            if (prefix.v6 == v6 && !seen)
                prefixes << prefix;
        }
    }
    std::stable_sort(prefixes.begin(), prefixes.end(),
                     [](const IpPrefix& a, const IpPrefix& b) { return a.length > b.length; });
    for (const IpPrefix& prefix : std::as_const(prefixes)) {
        if (!prefix.isDefaultRoute()) {
            netlink.addRoute(index, prefix, std::nullopt);
            continue;
        }
        netlink.addRoute(index, prefix, routingTable);
        netlink.addUnmarkedToTableRule(v6, tunnelRulePreference, routingTable, routingTable);
        netlink.addSuppressDefaultRule(v6, suppressRulePreference);
    }
}

QCoro::Task<void> LinuxWireGuardTunnel::applyFirewall(QByteArray rules) {
    noteFirewall();
    if (const std::optional<QString> refused = installFirewall(rules))
        throw StepError{refused->contains(u"Operation not permitted"_s) ? u"permission_denied"_s
                                                                        : u"tunnel_start_failed"_s,
                        u"nftables: "_s + *refused};
    co_return;
}

QCoro::Task<void> LinuxWireGuardTunnel::removeFirewall() {
    if (!hasFirewallNote())
        co_return;
    if (const std::optional<QString> refused = runNftables(firewallRemoval())) {
        qCWarning(lcTunnel()) << "removing the leak protection failed; the next stop tries again:"
                              << *refused;
        co_return;
    }
    forgetFirewall();
}

QCoro::Task<void> LinuxWireGuardTunnel::removeRules() {
    // Only our own two rules, told apart by their preference and what they do: other tunnels'
    // rules (wg-quick's look the same apart from those) stay.
    const QString ipProgram = findProgram(u"ip"_s);
    static const QRegularExpression ours(
        u"^(%1:\\s+not from all fwmark 0x%2 lookup %3|%4:\\s+from all lookup main "
        u"suppress_prefixlength 0)(\\s|$)"_s.arg(tunnelRulePreference)
            .arg(routingTable, 0, 16)
            .arg(routingTable)
            .arg(suppressRulePreference));
    const QByteArray tunnelRule = "rule del pref " + QByteArray::number(tunnelRulePreference) +
                                  " not fwmark " + QByteArray::number(routingTable) + " table " +
                                  QByteArray::number(routingTable) + '\n';
    const QByteArray suppressRule = "rule del pref " + QByteArray::number(suppressRulePreference) +
                                    " table main suppress_prefixlength 0\n";
    const QStringList families{u"-4"_s, u"-6"_s};
    bool failed = false;
    for (const QString& family : families) {
        const QStringList show{family, u"rule"_s, u"show"_s};
        const ProcessResult list = co_await runProgram(ipProgram, show);
        if (!list.ran || list.exitCode != 0) {
            qCWarning(lcTunnel()) << "cannot list the policy rules:" << outputTail(list.output);
            failed = true;
            continue;
        }
        QByteArray deletions;
        for (const QByteArray& line : list.output.split('\n')) {
            const auto match = ours.match(QString::fromLatin1(line).trimmed());
            if (!match.hasMatch())
                continue;
            deletions += line.contains("suppress_prefixlength") ? suppressRule : tunnelRule;
        }
        if (deletions.isEmpty())
            continue;
        const QStringList batch{family, u"-force"_s, u"-batch"_s, u"-"_s};
        const ProcessResult removed = co_await runProgram(ipProgram, batch, false, 10s, deletions);
        if (removed.exitCode != 0) {
            qCWarning(lcTunnel()) << "removing our policy rules failed:"
                                  << outputTail(removed.output);
            failed = true;
        }
    }
    if (!failed)
        forgetPolicyRules();
}

QCoro::Task<void> LinuxWireGuardTunnel::tearDown() {
    // The link first, so no packet leaves outside the tunnel while the rules still divert.
    // Never a link we did not create, whatever its name.
    if (interfaceIsOurs()) {
        const QStringList del{u"link"_s, u"del"_s, u"dev"_s, m_interface};
        const ProcessResult removed = co_await runProgram(findProgram(u"ip"_s), del);
        if (removed.exitCode != 0)
            qCWarning(lcTunnel()) << "deleting the tunnel link failed:"
                                  << outputTail(removed.output);
    }
    co_await removeRules();
    co_await removeFirewall();
    co_await restoreDns();
    restoreSourceValidMark();
    if (interfaceIsOurs())
        co_return;
    // wireguard-go removes its socket as it exits; a new daemon of the same name needs it gone.
    const QString socket = uapiSocketPath(m_interface);
    if (!interfaceExists()) {
        for (int i = 0; i < 100 && QFileInfo::exists(socket); ++i)
            co_await QCoro::sleepFor(10ms);
        if (QFileInfo::exists(socket))
            QFile::remove(socket);
    }
    forgetOwnership();
}

QCoro::Task<void> LinuxWireGuardTunnel::stop() {
    if (!m_initialized)
        co_return;
    co_await lockOperation();
    QPointer<LinuxWireGuardTunnel> self(this);
    if (interfaceIsOurs())
        applyStage(stageDisconnecting);
    m_stopping = true;
    co_await tearDown();
    if (!self)
        co_return;
    m_stopping = false;
    unlockOperation();
    co_await refresh();
}

QCoro::Task<void> LinuxWireGuardTunnel::cleanUpVanished() {
    co_await lockOperation();
    QPointer<LinuxWireGuardTunnel> self(this);
    // A start may have come first and taken over; only a tunnel still gone is cleaned up.
    if (!interfaceIsOurs() && hasLeftovers()) {
        qCInfo(lcTunnel()) << "the tunnel went away; restoring the resolver, rules and settings";
        co_await tearDown();
    }
    if (self)
        unlockOperation();
}

bool LinuxWireGuardTunnel::interfaceExists() const {
    return ::if_nametoindex(m_interface.toLatin1().constData()) != 0;
}

QCoro::Task<QString> LinuxWireGuardTunnel::computeStage() {
    // Someone else's interface of the same name is not our tunnel.
    if (!interfaceIsOurs())
        co_return stageDisconnected;
    DeviceStatus status;
    try {
        const QByteArray answer =
            co_await uapiExchange(uapiSocketPath(m_interface), QByteArray("get=1\n\n"), 500ms);
        status = parseGetAnswer(answer);
    } catch (const UapiError& error) {
        // The device exists but its daemon is not answering yet.
        qCDebug(lcTunnel()) << "the tunnel daemon does not answer yet:" << error.what();
        co_return stageConnecting;
    }
    co_return m_tracker.next(status, QDateTime::currentMSecsSinceEpoch());
}

void LinuxWireGuardTunnel::applyStage(const QString& stage) {
    if (stage == m_stage)
        return;
    m_stage = stage;
    if (stage == stageConnecting)
        m_connectingFor.start();
    Q_EMIT stageChanged(stage);
}

QCoro::Task<void> LinuxWireGuardTunnel::refresh() {
    if (!m_initialized)
        co_return;
    if (m_refreshing) {
        m_refreshAgain = true;
        co_return;
    }
    QPointer<LinuxWireGuardTunnel> self(this);
    m_refreshing = true;
    do {
        m_refreshAgain = false;
        const QString stage = co_await computeStage();
        if (!self)
            co_return;
        // While stopping, only the end of the tunnel is news.
        if (!m_stopping || stage == stageDisconnected)
            applyStage(stage);
        // A tunnel that vanished under us (its daemon killed, its link deleted) takes what it
        // changed with it at once: no resolver, rule or setting may outlive it.
        if (stage == stageDisconnected && !m_busy && !m_stopping && hasLeftovers()) {
            co_await cleanUpVanished();
            if (!self)
                co_return;
        }
    } while (m_refreshAgain);
    m_refreshing = false;
    // The daemons we spawned are our children: those that have ended are reaped here.
    m_daemons.removeIf([](qint64 pid) { return processEnded(pid); });
    schedulePoll();
}

void LinuxWireGuardTunnel::schedulePoll() {
    // No tunnel, no timer: link notifications wake us when one appears.
    if (m_stage == stageDisconnected) {
        m_poll.stop();
        return;
    }
    // Fast only while a handshake may be about to arrive, not for ever.
    const bool fast = m_stage == stageConnecting &&
                      (!m_connectingFor.isValid() ||
                       m_connectingFor.elapsed() < m_options.connectingPollLimit.count());
    m_poll.start(fast ? m_options.connectingPoll : m_options.connectedPoll);
}

QCoro::Task<QString> LinuxWireGuardTunnel::stageQuery() {
    if (!m_initialized)
        throw PlatformError(u"not_initialized"_s, u"the tunnel component is not initialised"_s);
    const QString stage = co_await computeStage();
    if (!m_stopping && !m_refreshing) {
        applyStage(stage);
        schedulePoll();
    }
    co_return stage;
}

QCoro::Task<std::optional<platform::TrafficCounters>> LinuxWireGuardTunnel::trafficCounters() {
    if (!m_initialized || !interfaceIsOurs())
        co_return std::nullopt;
    try {
        const QByteArray answer =
            co_await uapiExchange(uapiSocketPath(m_interface), QByteArray("get=1\n\n"), 500ms);
        const DeviceStatus status = parseGetAnswer(answer);
        co_return platform::TrafficCounters{status.rxBytes, status.txBytes};
    } catch (const UapiError& error) {
        qCDebug(lcTunnel()) << "no counters from the tunnel daemon:" << error.what();
        co_return std::nullopt;
    }
}

} // namespace tolvane::wg
