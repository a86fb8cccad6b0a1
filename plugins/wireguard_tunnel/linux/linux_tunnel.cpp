#include "linux_tunnel.h"

#include "link_monitor.h"
#include "uapi.h"
#include "wg_config.h"

#include "tolvane/platform/platform_error.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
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

#include <net/if.h>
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

// A failure inside bring-up, already worded for the user; never carries a secret.
struct StepError {
    QString code;
    QString message;
};

QString findProgram(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(
            name, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/bin"_s});
    return path;
}

// The useful tail of a tool's output: printable ASCII only, no banner frame, bounded.
QString outputTail(const QByteArray& output) {
    QStringList kept;
    for (const QByteArray& raw : output.split('\n')) {
        QString line;
        for (const char c : raw) {
            if (c >= 0x20 && c < 0x7F)
                line += QLatin1Char(c);
        }
        line = line.trimmed();
        if (!line.isEmpty())
            kept << line;
    }
    while (kept.size() > 2)
        kept.removeFirst();
    return kept.join(u"; "_s).left(300);
}

struct ProcessResult {
    bool ran = false;
    int exitCode = -1;
    QByteArray output;
};

QCoro::Task<ProcessResult> runProgram(QString program, QStringList arguments,
                                      bool newSession = false,
                                      std::chrono::milliseconds timeout = 10s,
                                      QByteArray input = {}) {
    ProcessResult result;
    if (program.isEmpty())
        co_return result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (input.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    if (newSession) {
        // Its own session, so the daemon it leaves behind is not tied to our terminal.
        process.setChildProcessModifier([] { ::setsid(); });
        auto environment = QProcessEnvironment::systemEnvironment();
        const QStringList daemonVariables{u"LOG_LEVEL"_s, u"WG_PROCESS_FOREGROUND"_s,
                                          u"WG_TUN_FD"_s, u"WG_UAPI_FD"_s};
        for (const QString& name : daemonVariables)
            environment.remove(name);
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    if (!co_await qCoro(process).waitForStarted(timeout))
        co_return result;
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    if (!co_await qCoro(process).waitForFinished(timeout)) {
        process.kill();
        co_await qCoro(process).waitForFinished(1s);
        co_return result;
    }
    result.ran = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAll();
    co_return result;
}

bool mentionsPermission(const QByteArray& output) {
    const QByteArray lower = output.toLower();
    return lower.contains("operation not permitted") || lower.contains("permission denied");
}

// Carries a host lookup's answer to a coroutine waiting on its own (public) signal.
class HostLookup : public QObject {
    Q_OBJECT
public:
    std::optional<QHostInfo> answer;
Q_SIGNALS:
    void finished();
};

QCoro::Task<std::optional<QString>> resolveHost(QString host) {
    if (canonicalAddress(host))
        co_return host;
    HostLookup lookup;
    QHostInfo::lookupHost(host, &lookup, [&lookup](const QHostInfo& info) {
        lookup.answer = info;
        Q_EMIT lookup.finished();
    });
    if (!lookup.answer)
        co_await qCoro(&lookup, &HostLookup::finished, 10s);
    const std::optional<QHostInfo>& answer = lookup.answer;
    if (!answer || answer->error() != QHostInfo::NoError)
        co_return std::nullopt;
    const auto addresses = answer->addresses();
    // Prefer IPv4, which every network here can reach.
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            co_return address.toString();
    }
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv6Protocol && address.scopeId().isEmpty())
            co_return address.toString();
    }
    co_return std::nullopt;
}

bool writeInPlace(const QString& path, const QByteArray& content) {
    // In place: resolv.conf may be a bind mount that cannot be replaced by a rename.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size() && file.flush();
}

bool usesResolved(const QString& resolvConf) {
    const QString target = QFileInfo(resolvConf).symLinkTarget();
    return target.startsWith(u"/run/systemd/resolve/"_s) &&
           QFileInfo::exists(u"/run/systemd/resolve/io.systemd.Resolve"_s) &&
           !findProgram(u"resolvectl"_s).isEmpty();
}

} // namespace

LinuxWireGuardTunnel::LinuxWireGuardTunnel(QObject* parent)
    : LinuxWireGuardTunnel(Options{}, parent) {}

LinuxWireGuardTunnel::LinuxWireGuardTunnel(Options options, QObject* parent)
    : platform::WireGuardTunnel(parent)
    , m_options(std::move(options))
    , m_stage(stageDisconnected) {
    if (m_options.stateDirectory.isEmpty())
        m_options.stateDirectory = u"/run/tolvanevpn"_s;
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
    // The current stage is the starting point; only changes from here on are reported.
    m_stage = co_await computeStage();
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
    for (Peer& peer : config->peers) {
        const auto address = co_await resolveHost(peer.endpointHost);
        if (!address)
            throw PlatformError(u"endpoint_unresolved"_s,
                                u"the server's host name did not resolve"_s);
        peer.endpointHost = *address;
    }

    co_await lockOperation();
    QPointer<LinuxWireGuardTunnel> self(this);
    std::optional<StepError> failure;
    try {
        // Starting takes over a tunnel left by this or an earlier process.
        if (interfaceExists())
            co_await tearDown();
        co_await bringUp(*config);
    } catch (const StepError& error) {
        failure = error;
    } catch (const std::exception& error) {
        // The daemon's socket or anything unforeseen: the lock must still be released.
        failure = StepError{u"tunnel_start_failed"_s, QString::fromUtf8(error.what())};
    }
    if (failure && self)
        co_await tearDown();
    if (self) {
        unlockOperation();
        refresh();
    }
    if (failure)
        throw PlatformError(failure->code, failure->message);
}

QCoro::Task<void> LinuxWireGuardTunnel::bringUp(const Config& config) {
    const QString wireguardGo = findProgram(u"wireguard-go"_s);
    if (wireguardGo.isEmpty())
        throw StepError{u"tunnel_start_failed"_s, u"wireguard-go is not installed"_s};
    if (findProgram(u"ip"_s).isEmpty())
        throw StepError{u"tunnel_start_failed"_s, u"ip (iproute2) is not installed"_s};

    const QStringList daemonArguments{m_interface};
    const ProcessResult daemon = co_await runProgram(wireguardGo, daemonArguments, true);
    if (!daemon.ran || daemon.exitCode != 0) {
        if (mentionsPermission(daemon.output))
            throw StepError{u"permission_denied"_s,
                            u"creating the tunnel device needs administrator rights"_s};
        throw StepError{u"tunnel_start_failed"_s,
                        u"wireguard-go failed: "_s + outputTail(daemon.output)};
    }

    const bool all4 = config.routesAllV4();
    const bool all6 = config.routesAllV6();
    QByteArray request = buildSetRequest(config, all4 || all6 ? routingTable : 0);
    const QByteArray answer =
        co_await uapiExchange(uapiSocketPath(m_interface), std::move(request), 2s);
    if (const int error = parseSetAnswer(answer); error != 0)
        throw StepError{u"tunnel_start_failed"_s,
                        u"the tunnel daemon refused the configuration (errno %1)"_s.arg(error)};

    // One `ip -batch` per family keeps the process count (and the start time) low.
    QList<QStringList> v4;
    QList<QStringList> v6;
    for (const IpPrefix& address : config.addresses)
        (address.v6 ? v6 : v4) << QStringList{u"address"_s, u"add"_s, address.text(), u"dev"_s,
                                              m_interface};
    QStringList link{u"link"_s, u"set"_s};
    if (config.mtu)
        link << u"mtu"_s << QString::number(*config.mtu);
    link << u"up"_s << u"dev"_s << m_interface;
    v4 << link;

    // Longest prefixes first, as wg-quick does; a default route becomes the policy-rule pair
    // that sends everything but the tunnel's own marked packets to the tunnel's table.
    QList<IpPrefix> prefixes;
    for (const Peer& peer : config.peers) {
        for (const IpPrefix& prefix : peer.allowedIps) {
            const bool seen = std::any_of(prefixes.cbegin(), prefixes.cend(), [&](const auto& p) {
                return p.v6 == prefix.v6 && p.text() == prefix.text();
            });
            if (!seen)
                prefixes << prefix;
        }
    }
    std::stable_sort(prefixes.begin(), prefixes.end(),
                     [](const IpPrefix& a, const IpPrefix& b) { return a.length > b.length; });
    const QString table = QString::number(routingTable);
    for (const IpPrefix& prefix : prefixes) {
        QList<QStringList>& batch = prefix.v6 ? v6 : v4;
        if (!prefix.isDefaultRoute()) {
            batch << QStringList{u"route"_s, u"add"_s, prefix.text(), u"dev"_s, m_interface};
            continue;
        }
        batch << QStringList{u"route"_s,  u"add"_s,   prefix.text(), u"dev"_s,
                             m_interface, u"table"_s, table};
        batch << QStringList{u"rule"_s, u"add"_s, u"not"_s, u"fwmark"_s, table, u"table"_s, table};
        batch << QStringList{u"rule"_s, u"add"_s, u"table"_s, u"main"_s, u"suppress_prefixlength"_s,
                             u"0"_s};
    }
    if (all4) {
        // Replies to the tunnel's own marked packets must pass reverse-path filtering.
        QFile mark(u"/proc/sys/net/ipv4/conf/all/src_valid_mark"_s);
        if (mark.open(QIODevice::WriteOnly))
            mark.write("1\n");
    }
    co_await ipBatch(u"-4"_s, v4);
    if (!v6.isEmpty())
        co_await ipBatch(u"-6"_s, v6);

    co_await applyDns(config);
}

QCoro::Task<void> LinuxWireGuardTunnel::ipBatch(QString family, QList<QStringList> commands) {
    // Values were validated to contain no white space, quotes or '#', so lines split cleanly.
    QByteArray script;
    for (const QStringList& command : commands)
        script += command.join(u' ').toLatin1() + '\n';
    const QStringList arguments{family, u"-batch"_s, u"-"_s};
    const ProcessResult result =
        co_await runProgram(findProgram(u"ip"_s), arguments, false, 10s, script);
    if (!result.ran || result.exitCode != 0) {
        const QString code =
            mentionsPermission(result.output) ? u"permission_denied"_s : u"tunnel_start_failed"_s;
        throw StepError{code, u"ip: "_s + outputTail(result.output)};
    }
}

QString LinuxWireGuardTunnel::dnsBackupPath() const {
    return m_options.stateDirectory + u'/' + m_interface + u"/resolv.conf"_s;
}

QCoro::Task<void> LinuxWireGuardTunnel::applyDns(const Config& config) {
    if (config.dns.isEmpty())
        co_return;
    if (usesResolved(m_options.resolvConf)) {
        const QString resolvectl = findProgram(u"resolvectl"_s);
        const QStringList dnsArguments = QStringList{u"dns"_s, m_interface} + config.dns;
        const QStringList domainArguments{u"domain"_s, m_interface, u"~."_s};
        const ProcessResult servers = co_await runProgram(resolvectl, dnsArguments);
        const ProcessResult domain = co_await runProgram(resolvectl, domainArguments);
        if (servers.exitCode != 0 || domain.exitCode != 0)
            throw StepError{u"tunnel_start_failed"_s,
                            u"resolvectl: "_s + outputTail(servers.output + domain.output)};
        co_return;
    }
    const QString backup = dnsBackupPath();
    // Keep the first backup: it holds the file as it was before any tunnel of ours.
    if (!QFileInfo::exists(backup)) {
        QFile current(m_options.resolvConf);
        QByteArray original;
        if (current.open(QIODevice::ReadOnly))
            original = current.readAll();
        const QString directory = QFileInfo(backup).path();
        if (!QDir().mkpath(directory))
            throw StepError{u"tunnel_start_failed"_s, u"cannot create "_s + directory};
        QSaveFile save(backup);
        if (!save.open(QIODevice::WriteOnly) || save.write(original) != original.size() ||
            !save.commit())
            throw StepError{u"tunnel_start_failed"_s, u"cannot back up "_s + m_options.resolvConf};
    }
    QByteArray content = "# Written by TolvaneVPN while its tunnel is up\n";
    for (const QString& server : config.dns)
        content += "nameserver " + server.toLatin1() + '\n';
    if (!writeInPlace(m_options.resolvConf, content))
        throw StepError{u"tunnel_start_failed"_s, u"cannot write "_s + m_options.resolvConf};
}

QCoro::Task<void> LinuxWireGuardTunnel::restoreDns() {
    const QString backup = dnsBackupPath();
    QFile file(backup);
    if (!file.open(QIODevice::ReadOnly))
        co_return;
    const QByteArray original = file.readAll();
    file.close();
    // The backup stays when the restore fails, so a later stop can try again.
    if (writeInPlace(m_options.resolvConf, original)) {
        QFile::remove(backup);
        QDir().rmdir(QFileInfo(backup).path());
    }
}

QCoro::Task<void> LinuxWireGuardTunnel::removeRules() {
    // Our rules are the ones that look up our table, and the main-table suppressor.
    const QString ipProgram = findProgram(u"ip"_s);
    static const QRegularExpression ours(
        u"^(\\d+):\\s.*(lookup %1\\b|lookup main suppress_prefixlength 0\\b)"_s.arg(routingTable));
    const QStringList families{u"-4"_s, u"-6"_s};
    for (const QString& family : families) {
        const QStringList show{family, u"rule"_s, u"show"_s};
        const ProcessResult list = co_await runProgram(ipProgram, show);
        if (!list.ran || list.exitCode != 0)
            continue;
        QByteArray deletions;
        for (const QByteArray& line : list.output.split('\n')) {
            const auto match = ours.match(QString::fromLatin1(line));
            if (match.hasMatch())
                deletions += "rule del pref " + match.captured(1).toLatin1() + '\n';
        }
        if (deletions.isEmpty())
            continue;
        const QStringList batch{family, u"-force"_s, u"-batch"_s, u"-"_s};
        co_await runProgram(ipProgram, batch, false, 10s, deletions);
    }
}

QCoro::Task<void> LinuxWireGuardTunnel::tearDown() {
    // The link first, so no packet leaves outside the tunnel while the rules still divert.
    if (interfaceExists()) {
        const QStringList del{u"link"_s, u"del"_s, u"dev"_s, m_interface};
        co_await runProgram(findProgram(u"ip"_s), del);
    }
    co_await removeRules();
    co_await restoreDns();
    // wireguard-go removes its socket as it exits; a new daemon of the same name needs it gone.
    const QString socket = uapiSocketPath(m_interface);
    for (int i = 0; i < 100 && QFileInfo::exists(socket); ++i)
        co_await QCoro::sleepFor(10ms);
    if (QFileInfo::exists(socket) && !interfaceExists())
        QFile::remove(socket);
}

QCoro::Task<void> LinuxWireGuardTunnel::stop() {
    if (!m_initialized)
        co_return;
    co_await lockOperation();
    QPointer<LinuxWireGuardTunnel> self(this);
    if (interfaceExists())
        applyStage(stageDisconnecting);
    m_stopping = true;
    co_await tearDown();
    if (!self)
        co_return;
    m_stopping = false;
    unlockOperation();
    co_await refresh();
}

bool LinuxWireGuardTunnel::interfaceExists() const {
    return ::if_nametoindex(m_interface.toLatin1().constData()) != 0;
}

QCoro::Task<QString> LinuxWireGuardTunnel::computeStage() {
    if (!interfaceExists())
        co_return stageDisconnected;
    DeviceStatus status;
    try {
        const QByteArray answer =
            co_await uapiExchange(uapiSocketPath(m_interface), QByteArray("get=1\n\n"), 500ms);
        status = parseGetAnswer(answer);
    } catch (const UapiError&) {
        // The device exists but its daemon is not answering yet.
        co_return stageConnecting;
    }
    if (status.lastHandshakeSec == 0)
        co_return stageConnecting;
    const qint64 age = QDateTime::currentSecsSinceEpoch() - status.lastHandshakeSec;
    co_return age <= handshakeLifetime.count() ? stageConnected : stageReconnect;
}

void LinuxWireGuardTunnel::applyStage(const QString& stage) {
    if (stage == m_stage)
        return;
    m_stage = stage;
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
    } while (m_refreshAgain);
    m_refreshing = false;
    schedulePoll();
}

void LinuxWireGuardTunnel::schedulePoll() {
    // No tunnel, no timer: link notifications wake us when one appears.
    if (m_stage == stageDisconnected) {
        m_poll.stop();
        return;
    }
    m_poll.start(m_stage == stageConnecting ? m_options.connectingPoll : m_options.connectedPoll);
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
    if (!m_initialized || !interfaceExists())
        co_return std::nullopt;
    try {
        const QByteArray answer =
            co_await uapiExchange(uapiSocketPath(m_interface), QByteArray("get=1\n\n"), 500ms);
        const DeviceStatus status = parseGetAnswer(answer);
        co_return platform::TrafficCounters{status.rxBytes, status.txBytes};
    } catch (const UapiError&) {
        co_return std::nullopt;
    }
}

} // namespace tolvane::wg

#include "linux_tunnel.moc"
