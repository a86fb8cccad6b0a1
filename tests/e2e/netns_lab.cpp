#include "netns_lab.h"

#include "core/vpn/wg_keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tolvane::test {

namespace {

CommandResult ipCommand(const QStringList& arguments) {
    return runCommand(findTool(u"ip"_s), arguments);
}

bool processAlive(const QString& pid) {
    // A zombie counts as gone: it only waits for its parent to collect it.
    QFile stat(u"/proc/"_s + pid + u"/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

void removeNamespace(const QString& ns, bool endProcesses) {
    // Links first: a wireguard-go daemon exits with its link, removing its socket, and stops
    // pinning the namespace.
    const CommandResult links = ipCommand({u"-n"_s, ns, u"-o"_s, u"link"_s, u"show"_s});
    static const QRegularExpression name(u"^\\d+:\\s+([^:@\\s]+)"_s);
    for (const QByteArray& line : links.output.split('\n')) {
        const auto match = name.match(QString::fromLatin1(line));
        if (match.hasMatch() && match.captured(1) != u"lo"_s)
            ipCommand({u"-n"_s, ns, u"link"_s, u"del"_s, match.captured(1)});
    }
    if (endProcesses) {
        // Only a namespace of ours whose test process is gone: what still runs in it is ours.
        const CommandResult pids = ipCommand({u"netns"_s, u"pids"_s, ns});
        for (const QByteArray& pid : pids.output.split('\n')) {
            bool ok = false;
            const int value = pid.trimmed().toInt(&ok);
            if (ok && value > 1)
                ::kill(value, SIGKILL);
        }
    }
    ipCommand({u"netns"_s, u"del"_s, ns});
    QDir(u"/etc/netns/"_s + ns).removeRecursively();
}

} // namespace

NetnsLab::NetnsLab(QString prefix, QString probe)
    : m_prefix(std::move(prefix))
    , m_probe(std::move(probe))
    , m_id(QString::number(::getpid())) {}

NetnsLab::~NetnsLab() {
    cleanup();
}

QProcessEnvironment NetnsLab::clientEnvironment() const {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TOLVANE_WG_INTERFACE"_s, clientInterface());
    // systemd-resolved is shared with the machine: a namespace's tunnel never asks it.
    environment.insert(u"TOLVANE_DNS_METHOD"_s, u"resolv.conf"_s);
    return environment;
}

CommandResult NetnsLab::inClient(const QStringList& command, const QByteArray& input,
                                 int timeoutMs) const {
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(findTool(u"ip"_s), QStringList{u"netns"_s, u"exec"_s, clientNs()} + command);
    return finishCommand(process, input, timeoutMs);
}

CommandResult NetnsLab::inServer(const QStringList& command, const QByteArray& input) const {
    return runCommand(findTool(u"ip"_s), QStringList{u"netns"_s, u"exec"_s, serverNs()} + command,
                      input);
}

QProcess* NetnsLab::startInClient(const QStringList& command,
                                  const QProcessEnvironment& environment) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->start(findTool(u"ip"_s), QStringList{u"netns"_s, u"exec"_s, clientNs()} + command);
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

void NetnsLab::removeLeftovers(const QString& prefix) {
    // Leftovers of earlier runs of ours whose process is gone.
    const CommandResult list = ipCommand({u"netns"_s, u"list"_s});
    const QRegularExpression ours(u"^%1[cs](\\d+)\\b"_s.arg(QRegularExpression::escape(prefix)));
    for (const QByteArray& line : list.output.split('\n')) {
        const auto match = ours.match(QString::fromLatin1(line));
        if (match.hasMatch() && !processAlive(match.captured(1)))
            removeNamespace(match.captured(0), true);
    }
    // Every wireguard-go interface of ours is named PREFIXw<letter><pid>.
    const QRegularExpression ourSocket(
        u"^%1w[a-z](\\d+)\\.sock$"_s.arg(QRegularExpression::escape(prefix)));
    const QStringList sockets = QDir(u"/var/run/wireguard"_s).entryList(QDir::System);
    for (const QString& socket : sockets) {
        const auto match = ourSocket.match(socket);
        if (match.hasMatch() && !processAlive(match.captured(1)))
            QFile::remove(u"/var/run/wireguard/"_s + socket);
    }
    // The tunnel's notes and resolver backups of a client interface whose run is gone.
    const QRegularExpression ourState(u"^%1wc(\\d+)$"_s.arg(QRegularExpression::escape(prefix)));
    for (const QString& dir : tunnelStateDirs()) {
        const QStringList states = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& state : states) {
            const auto match = ourState.match(state);
            if (match.hasMatch() && !processAlive(match.captured(1)))
                QDir(dir + u'/' + state).removeRecursively();
        }
    }
}

QStringList NetnsLab::tunnelStateDirs() {
    return {u"/run/tolvanevpn"_s, u"/var/lib/tolvanevpn"_s};
}

QStringList NetnsLab::traces() const {
    QStringList found;
    const QString netns = QString::fromUtf8(ipCommand({u"netns"_s, u"list"_s}).output);
    for (const QString& line : netns.split(u'\n')) {
        const QString ns = line.section(u' ', 0, 0);
        if (ns == clientNs() || ns == serverNs())
            found << u"namespace "_s + ns;
    }
    const QStringList names{clientNs(),
                            serverNs(),
                            clientInterface(),
                            serverInterface(),
                            clientInterface() + u".sock"_s,
                            serverInterface() + u".sock"_s};
    for (const QString& dir :
         tunnelStateDirs() + QStringList{u"/etc/netns"_s, u"/var/run/wireguard"_s}) {
        const QStringList entries =
            QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            if (names.contains(entry))
                found << dir + u'/' + entry;
        }
    }
    return found;
}

QString NetnsLab::setUp() {
    for (const QString& tool : {u"ip"_s, u"wg"_s, u"wireguard-go"_s}) {
        if (findTool(tool).isEmpty())
            return tool + u" is not installed"_s;
    }
    removeLeftovers(m_prefix);
    cleanup();
    m_cleaned = false;

    const auto server = WgKeys::generate();
    const auto client = WgKeys::generate();
    m_serverPublic = server.publicKey;
    m_clientPrivate = client.privateKey;
    m_clientPublic = client.publicKey;

    const QString c = clientNs();
    const QString s = serverNs();
    const QString vethC = m_prefix + u"vc"_s + m_id;
    const QString vethS = m_prefix + u"vs"_s + m_id;
    const QString wgS = serverInterface();
    const QString wg = findTool(u"wg"_s);

    if (!QDir().mkpath(u"/etc/netns/"_s + c))
        return u"cannot create /etc/netns/"_s + c;
    QFile resolv(resolvConfPath());
    if (!resolv.open(QIODevice::WriteOnly) || resolv.write(originalResolvConf) < 0)
        return u"cannot write "_s + resolvConfPath();
    resolv.close();
    QFile hosts(u"/etc/netns/"_s + c + u"/hosts"_s);
    if (!hosts.open(QIODevice::WriteOnly) ||
        hosts.write("127.0.0.1 localhost\n" + serverVethAddress.toLatin1() + ' ' +
                    serverHostName.toLatin1() + '\n') < 0)
        return u"cannot write the namespace's hosts file"_s;
    hosts.close();

    const QList<QStringList> namespaces = {{u"netns"_s, u"add"_s, c}, {u"netns"_s, u"add"_s, s}};
    for (const QStringList& step : namespaces) {
        const CommandResult result = ipCommand(step);
        if (result.exitCode != 0)
            return u"ip %1: %2"_s.arg(step.join(u' '), QString::fromLocal8Bit(result.output));
    }
    // No duplicate address detection on the links to come: IPv6 works as soon as they are up.
    for (const QString& ns : {c, s}) {
        const CommandResult r = runCommand(
            findTool(u"ip"_s), {u"netns"_s, u"exec"_s, ns, findTool(u"sysctl"_s), u"-q"_s, u"-w"_s,
                                u"net.ipv6.conf.default.accept_dad=0"_s});
        if (r.exitCode != 0)
            return u"sysctl in "_s + ns + u": "_s + QString::fromLocal8Bit(r.output);
    }
    const QList<QStringList> steps = {
        {u"link"_s, u"add"_s, vethC, u"netns"_s, c, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s,
         vethS, u"netns"_s, s},
        {u"-n"_s, c, u"address"_s, u"add"_s, u"10.201.0.2/24"_s, u"dev"_s, vethC},
        {u"-n"_s, s, u"address"_s, u"add"_s, serverVethAddress + u"/24"_s, u"dev"_s, vethS},
        {u"-n"_s, s, u"address"_s, u"add"_s, outsideResolver + u"/24"_s, u"dev"_s, vethS},
        {u"-n"_s, c, u"-6"_s, u"address"_s, u"add"_s, u"2001:db8:77::2/64"_s, u"dev"_s, vethC},
        {u"-n"_s, s, u"-6"_s, u"address"_s, u"add"_s, serverVethAddress6 + u"/64"_s, u"dev"_s,
         vethS},
        {u"-n"_s, c, u"link"_s, u"set"_s, vethC, u"up"_s},
        {u"-n"_s, s, u"link"_s, u"set"_s, vethS, u"up"_s},
        {u"-n"_s, c, u"link"_s, u"set"_s, u"lo"_s, u"up"_s},
        {u"-n"_s, s, u"link"_s, u"set"_s, u"lo"_s, u"up"_s},
        {u"-n"_s, s, u"address"_s, u"add"_s, insideOnlyAddress + u"/32"_s, u"dev"_s, u"lo"_s},
    };
    for (const QStringList& step : steps) {
        const CommandResult result = ipCommand(step);
        if (result.exitCode != 0)
            return u"ip %1: %2"_s.arg(step.join(u' '), QString::fromLocal8Bit(result.output));
    }

    if (const auto r = inServer({findTool(u"wireguard-go"_s), wgS}); r.exitCode != 0)
        return u"server wireguard-go: "_s + QString::fromLocal8Bit(r.output);
    // The server's (throwaway) key goes in through stdin, not the command line.
    const auto r = inServer({wg, u"set"_s, wgS, u"listen-port"_s, QString::number(wireguardPort),
                             u"private-key"_s, u"/dev/stdin"_s, u"peer"_s, m_clientPublic,
                             u"allowed-ips"_s, clientTunnelAddress + u"/32"_s},
                            server.privateKey.toLatin1() + '\n');
    if (r.exitCode != 0)
        return u"wg set: "_s + QString::fromLocal8Bit(r.output);
    const QList<QStringList> serverSteps = {
        {u"-n"_s, s, u"address"_s, u"add"_s, serverTunnelAddress + u"/24"_s, u"dev"_s, wgS},
        {u"-n"_s, s, u"link"_s, u"set"_s, wgS, u"up"_s},
    };
    for (const QStringList& step : serverSteps) {
        const CommandResult result = ipCommand(step);
        if (result.exitCode != 0)
            return u"ip %1: %2"_s.arg(step.join(u' '), QString::fromLocal8Bit(result.output));
    }

    const QList<QStringList> services{{u"serve"_s, QString::number(servicePort)},
                                      {u"serve"_s, u"853"_s},
                                      {u"serve-dns"_s, u"53"_s}};
    for (const QStringList& arguments : services) {
        auto service = std::make_unique<QProcess>();
        service->start(findTool(u"ip"_s),
                       QStringList{u"netns"_s, u"exec"_s, s, m_probe} + arguments);
        if (!service->waitForReadyRead(5000) || !service->readLine().startsWith("listening"))
            return u"the server namespace's %1 did not start"_s.arg(arguments.join(u' '));
        m_processes.push_back(std::move(service));
    }
    return {};
}

QString NetnsLab::clientConfig(bool withDns) const {
    QString text = u"[Interface]\nPrivateKey = "_s + m_clientPrivate + u"\nAddress = "_s +
                   clientTunnelAddress + u"/32\n"_s;
    if (withDns)
        text += u"DNS = "_s + serverTunnelAddress + u", 10.77.0.53\n"_s;
    text += u"MTU = 1420\n\n[Peer]\nPublicKey = "_s + m_serverPublic + u"\nEndpoint = "_s +
            serverHostName + u':' + QString::number(wireguardPort) +
            u"\nAllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n"_s;
    return text;
}

void NetnsLab::cleanup() {
    if (m_cleaned)
        return;
    m_cleaned = true;
    // Our own children only, by their process id.
    for (auto& process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    m_processes.clear();
    removeNamespace(clientNs(), false);
    removeNamespace(serverNs(), false);
    // A test that ends with its tunnel up leaves the tunnel's notes and resolver backup.
    for (const QString& dir : tunnelStateDirs())
        QDir(dir + u'/' + clientInterface()).removeRecursively();
    for (const QString& iface : {clientInterface(), serverInterface()}) {
        const QString socket = u"/var/run/wireguard/"_s + iface + u".sock"_s;
        for (int i = 0; i < 100 && QFileInfo::exists(socket); ++i)
            ::usleep(10000);
        QFile::remove(socket);
    }
}

} // namespace tolvane::test
