#include "lab_session.h"

#include "lab_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

using namespace Qt::StringLiterals;
using tolvane::test::CommandResult;
using tolvane::test::findTool;
using tolvane::test::NetnsLab;
using tolvane::test::runCommand;

namespace tolvane::lab {

namespace {

constexpr int kServicePort = 8443;
constexpr int kServiceWireGuardPort = 51830; // the lab's own peer has 51820
const QString kServiceTunnelAddress = u"10.66.0.1"_s;
const QString kSharedRoot = u"/run/tolvane-lab"_s;

} // namespace

// The shared folders of runs with this prefix whose process is gone.
void LabSession::removeDeadShares(const QString& prefix) {
    const QRegularExpression ours(u"^%1(\\d+)$"_s.arg(QRegularExpression::escape(prefix)));
    const QStringList entries = QDir(kSharedRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const auto match = ours.match(entry);
        if (match.hasMatch() && !processAlive(match.captured(1).toLongLong()))
            QDir(kSharedRoot + u'/' + entry).removeRecursively();
    }
}

namespace {

// A child of its own process group, out of reach of the terminal's Ctrl-C (the lab ends them
// in order), that dies with the lab.
void detachFromTerminal(int deathSignal) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, deathSignal);
}

void say(const QString& line) {
    std::fputs(qPrintable(u"lab: "_s + line + u'\n'), stdout);
    std::fflush(stdout);
}

} // namespace

LabSession::LabSession(QString stateDir, QString prefix, QString user)
    : m_stateDir(std::move(stateDir))
    , m_prefix(prefix)
    , m_user(std::move(user))
    , m_owner(::getpid())
    , m_lab(std::move(prefix), QStringLiteral(TOLVANE_TUNNEL_PROBE))
    , m_shared(kSharedRoot + u'/' + m_prefix + QString::number(m_owner)) {}

LabSession::~LabSession() {
    stop();
}

QString LabSession::serviceInterface() const {
    // PREFIXw<letter><pid>, so that the leftovers of a dead run are recognised as such.
    return m_prefix + u"wd"_s + QString::number(m_owner);
}

QString LabSession::start() {
    if (!QDir().mkpath(m_stateDir))
        return u"cannot create "_s + m_stateDir;
    removeDeadRuns(m_stateDir, m_owner);
    removeDeadShares(m_prefix);
    if (QString failure = m_lab.setUp(); !failure.isEmpty())
        return failure;
    if (QString failure = addProbeAddresses(); !failure.isEmpty())
        return failure;
    const QString locations = m_stateDir + u"/locations.json"_s;
    if (QString failure = writeLocations(locations); !failure.isEmpty())
        return failure;
    if (QString failure = startService(locations); !failure.isEmpty())
        return failure;
    if (QString failure = shareCaFile(); !failure.isEmpty())
        return failure;
    if (!m_user.isEmpty()) {
        if (QString failure = startTunnelService(); !failure.isEmpty())
            return failure;
    }

    const QString home = clientHome(m_stateDir, m_owner);
    if (!QDir().mkpath(home) ||
        !QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return u"cannot create "_s + home;
    LabRecord record;
    record.owner = m_owner;
    record.prefix = m_prefix;
    record.clientNamespace = m_lab.clientNs();
    record.user = m_user;
    // In a network namespace systemd-resolved is still the machine's: the tunnel rewrites the
    // namespace's resolv.conf instead, never the machine's resolver.
    record.env = {{u"TOLVANE_API_BASE_URL"_s, m_baseUrl},
                  {u"TOLVANE_EXTRA_CA_FILE"_s, m_caFile},
                  {u"TOLVANE_WG_INTERFACE"_s, m_lab.clientInterface()},
                  {u"TOLVANE_DNS_METHOD"_s, u"resolv.conf"_s},
                  {u"HOME"_s, home}};
    if (m_daemon) {
        record.env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, m_daemon->busAddress());
        record.env.insert(u"LAB_USER_HOME"_s, m_shared + u"/home"_s);
    }
    QString error;
    if (!writeRecord(m_stateDir, record, error))
        return u"cannot write "_s + recordPath(m_stateDir) + u": "_s + error;
    say(u"client namespace %1, service %2, tunnel interface %3"_s.arg(m_lab.clientNs(), m_baseUrl,
                                                                      m_lab.clientInterface()));
    if (m_daemon)
        say(u"tunnel service on %1, %2 may connect"_s.arg(m_daemon->busAddress(), m_user));
    say(u"ready"_s);
    return {};
}

QString LabSession::shareCaFile() {
    // A certificate is public; the user's client must be able to read it, wherever the lab's
    // own state lives (root's home is closed to others).
    const QString copy = m_shared + u"/ca.pem"_s;
    if (!QDir().mkpath(m_shared) ||
        !QFile::setPermissions(m_shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                             QFile::ExeOther) ||
        !QFile::copy(m_caFile, copy) ||
        !QFile::setPermissions(copy, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther))
        return u"cannot share the service's CA file"_s;
    m_caFile = copy;
    return {};
}

QString LabSession::startTunnelService() {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!test::TunnelDaemon::userIds(m_user, uid, gid) || uid == 0)
        return u"no such unprivileged user: "_s + m_user;
    m_daemon = std::make_unique<test::TunnelDaemon>(QCoreApplication::applicationDirPath() +
                                                        u"/tolvanevpn-daemon"_s,
                                                    QStringLiteral(TOLVANE_DAEMON_DATA), m_shared);
    if (!m_daemon->startBus(test::TunnelDaemon::allowUser(m_user)))
        return u"the lab's system bus did not start: "_s + m_daemon->error();
    if (!m_daemon->start(m_lab))
        return u"the tunnel service did not start: "_s + m_daemon->error();
    // For a user without a home of their own (a system account): one for the lab's lifetime.
    const QString home = m_shared + u"/home"_s;
    if (!QDir().mkpath(home) || ::chown(QFile::encodeName(home).constData(), uid, gid) != 0 ||
        !QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return u"cannot create "_s + home;
    return {};
}

QString LabSession::addProbeAddresses() {
    // The client's traffic check reaches these only through the tunnel.
    for (const QString& address : {u"1.1.1.1/32"_s, u"8.8.8.8/32"_s}) {
        const CommandResult r =
            runCommand(findTool(u"ip"_s), {u"-n"_s, m_lab.serverNs(), u"address"_s, u"add"_s,
                                           address, u"dev"_s, u"lo"_s});
        if (r.exitCode != 0)
            return u"ip address add "_s + address + u": "_s + QString::fromLocal8Bit(r.output);
    }
    m_answering = std::make_unique<QProcess>();
    m_answering->setChildProcessModifier([] { detachFromTerminal(SIGKILL); });
    m_answering->start(findTool(u"ip"_s), {u"netns"_s, u"exec"_s, m_lab.serverNs(), m_lab.probe(),
                                           u"serve"_s, u"443"_s});
    if (!m_answering->waitForReadyRead(5000) || !m_answering->readLine().startsWith("listening"))
        return u"nothing answers at the probe addresses"_s;
    return {};
}

QString LabSession::writeLocations(const QString& path) const {
    // Every location pings the server namespace's side of the veth pair, where the lab's pong
    // service answers; one has no server online.
    const auto entry = [](const char* id, const char* cc, const char* country, const char* city,
                          int servers, bool full) {
        QJsonObject o{{u"id"_s, QString::fromLatin1(id)},
                      {u"countryCode"_s, QString::fromLatin1(cc)},
                      {u"countryName"_s, QString::fromUtf8(country)},
                      {u"city"_s, QString::fromUtf8(city)},
                      {u"serversOnline"_s, servers},
                      {u"atCapacity"_s, full}};
        if (servers > 0) {
            o.insert(u"pingIp"_s, NetnsLab::serverVethAddress);
            o.insert(u"pingPort"_s, NetnsLab::servicePort);
        }
        return o;
    };
    const QJsonArray list{
        entry("nl-ams", "NL", "Netherlands", "Amsterdam", 3, false),
        entry("de-fra", "DE", "Germany", "Frankfurt", 2, false),
        entry("us-nyc", "US", "United States", "New York", 4, false),
        entry("gb-lon", "GB", "United Kingdom", "London", 2, true),
        entry("jp-tyo", "JP", "Japan", "Tokyo", 1, false),
        entry("sg-sin", "SG", "Singapore", "Singapore", 0, false),
    };
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(list).toJson()) < 0)
        return u"cannot write "_s + path;
    return {};
}

QString LabSession::startService(const QString& locations) {
    const QString program = QCoreApplication::applicationDirPath() + u"/tolvane-devservice"_s;
    const QString listen = NetnsLab::serverVethAddress + u':' + QString::number(kServicePort);
    m_service = std::make_unique<QProcess>();
    // SIGTERM when this process dies, so that the service still removes its interface.
    m_service->setChildProcessModifier([] { detachFromTerminal(SIGTERM); });
    m_service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service->start(findTool(u"ip"_s),
                     {u"netns"_s, u"exec"_s, m_lab.serverNs(), program, u"--listen"_s, listen,
                      u"--state-dir"_s, m_stateDir + u"/service"_s, u"--quiet"_s,
                      u"--wg-interface"_s, serviceInterface(), u"--endpoint-host"_s,
                      NetnsLab::serverVethAddress, u"--endpoint-port"_s,
                      QString::number(kServiceWireGuardPort), u"--dns"_s, kServiceTunnelAddress,
                      u"--locations"_s, locations});
    QElapsedTimer clock;
    clock.start();
    while (m_baseUrl.isEmpty() && clock.elapsed() < 20000) {
        if (!m_service->waitForReadyRead(200) && m_service->state() != QProcess::Running)
            return u"the development service did not start"_s;
        readServiceOutput();
    }
    if (m_baseUrl.isEmpty() || m_caFile.isEmpty())
        return u"the development service did not start"_s;
    connect(m_service.get(), &QProcess::readyReadStandardOutput, this,
            &LabSession::readServiceOutput);
    connect(m_service.get(), &QProcess::finished, this, [this] {
        if (!m_stopping)
            Q_EMIT serviceEnded();
    });
    return {};
}

void LabSession::readServiceOutput() {
    while (m_service->canReadLine()) {
        const QString line = QString::fromUtf8(m_service->readLine()).trimmed();
        if (line.startsWith(u"ca-file: "_s))
            m_caFile = line.mid(9);
        else if (line.startsWith(u"listening: "_s))
            m_baseUrl = line.mid(11);
        else if (line.startsWith(u"otp: "_s)) {
            // The development service's codes: the person trying the client types them in.
            const QStringList parts = line.mid(5).split(u' ');
            if (parts.size() == 2)
                say(u"one-time code for %1: %2"_s.arg(parts[0], parts[1]));
        }
    }
}

void LabSession::endClients() {
    // Started in the lab by `exec`; without the lab they have no network left.
    const QString ip = findTool(u"ip"_s);
    for (int round = 0; round < 2; ++round) {
        const QByteArray pids = runCommand(ip, {u"netns"_s, u"pids"_s, m_lab.clientNs()}).output;
        if (pids.trimmed().isEmpty())
            return;
        for (const QByteArray& pid : pids.split('\n')) {
            if (const int value = pid.trimmed().toInt(); value > 1)
                ::kill(value, round == 0 ? SIGTERM : SIGKILL);
        }
        if (round == 0) {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 3000 &&
                   !runCommand(ip, {u"netns"_s, u"pids"_s, m_lab.clientNs()})
                        .output.trimmed()
                        .isEmpty())
                QThread::msleep(100);
        }
    }
}

void LabSession::stop() {
    m_stopping = true;
    if (!m_lab.clientNs().isEmpty() && QFileInfo::exists(u"/run/netns/"_s + m_lab.clientNs()))
        endClients();
    // The tunnel service ends with the lab; the tunnel it ran goes with the lab's namespaces.
    m_daemon.reset();
    if (m_service && m_service->state() != QProcess::NotRunning) {
        // SIGTERM first: the service takes its peers and its interface down itself.
        m_service->terminate();
        if (!m_service->waitForFinished(5000)) {
            m_service->kill();
            m_service->waitForFinished(3000);
        }
    }
    m_service.reset();
    if (m_answering && m_answering->state() != QProcess::NotRunning) {
        m_answering->kill();
        m_answering->waitForFinished(3000);
    }
    m_answering.reset();
    m_lab.cleanup();
    QFile::remove(u"/var/run/wireguard/"_s + serviceInterface() + u".sock"_s);
    QString error;
    const std::optional<LabRecord> record = readRecord(m_stateDir, error);
    if (record && record->owner == m_owner)
        QFile::remove(recordPath(m_stateDir));
    QDir(clientHome(m_stateDir, m_owner)).removeRecursively();
    QDir(m_shared).removeRecursively();
    QDir().rmdir(kSharedRoot);
}

} // namespace tolvane::lab
