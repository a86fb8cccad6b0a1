#include "service_lab.h"

#include "cli_harness.h"

#include <QFile>

#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tolvane::test {

ServiceLab::ServiceLab(const QString& prefix, const QString& probe)
    : m_prefix(prefix)
    , m_lab(prefix, probe) {}

ServiceLab::~ServiceLab() {
    cleanup();
}

QString ServiceLab::setUp() {
    if (!m_work.isValid())
        return u"no temporary directory"_s;
    if (const QString failure = m_lab.setUp(); !failure.isEmpty())
        return failure;
    const QString s = m_lab.serverNs();

    for (const QString& address : {u"1.1.1.1/32"_s, u"8.8.8.8/32"_s}) {
        const CommandResult r = runCommand(
            findTool(u"ip"_s), {u"-n"_s, s, u"address"_s, u"add"_s, address, u"dev"_s, u"lo"_s});
        if (r.exitCode != 0)
            return u"probe address %1: %2"_s.arg(address, QString::fromLocal8Bit(r.output));
    }
    m_probeServer = std::make_unique<QProcess>();
    endWithParent(*m_probeServer);
    m_probeServer->start(findTool(u"ip"_s),
                         {u"netns"_s, u"exec"_s, s, m_lab.probe(), u"serve"_s, u"443"_s});
    if (!m_probeServer->waitForReadyRead(5000) ||
        !m_probeServer->readLine().startsWith("listening"))
        return u"the probe server did not start"_s;

    QFile locations(m_work.filePath(u"locations.json"_s));
    if (!locations.open(QIODevice::WriteOnly))
        return locations.errorString();
    const QByteArray ping = "\"pingIp\": \"" + NetnsLab::serverVethAddress.toLatin1() +
                            "\", \"pingPort\": " + QByteArray::number(NetnsLab::servicePort);
    locations.write("[{\"id\": \"nl-ams\", \"countryCode\": \"NL\", \"countryName\": "
                    "\"Netherlands\", \"city\": \"Amsterdam\", \"serversOnline\": 3, " +
                    ping +
                    "}, {\"id\": \"de-fra\", \"countryCode\": \"DE\", \"countryName\": "
                    "\"Germany\", \"city\": \"Frankfurt\", \"serversOnline\": 2, " +
                    ping +
                    "}, {\"id\": \"sg-sin\", \"countryCode\": \"SG\", \"countryName\": "
                    "\"Singapore\", \"city\": \"Singapore\", \"serversOnline\": 0}]");
    locations.close();

    // Named like the lab's interfaces: the prefix, a letter and the process id.
    const QString serviceInterface = m_prefix + u'd' + QString::number(::getpid());
    const QString listen = NetnsLab::serverVethAddress + u':' + QString::number(servicePort);
    if (!m_service.start(m_work.filePath(u"service-state"_s),
                         {u"--wg-interface"_s, serviceInterface, u"--endpoint-host"_s,
                          NetnsLab::serverVethAddress, u"--endpoint-port"_s,
                          QString::number(serverWireGuardPort), u"--dns"_s, serverTunnelAddress,
                          u"--locations"_s, locations.fileName()},
                         {findTool(u"ip"_s), u"netns"_s, u"exec"_s, s}, listen))
        return u"the development service did not start in the server namespace"_s;
    return {};
}

void ServiceLab::cleanup() {
    m_service.stop();
    if (m_probeServer && m_probeServer->state() != QProcess::NotRunning) {
        m_probeServer->kill();
        m_probeServer->waitForFinished(3000);
    }
    m_lab.cleanup();
}

QStringList ServiceLab::inClientNs() const {
    return {findTool(u"ip"_s), u"netns"_s, u"exec"_s, m_lab.clientNs()};
}

bool ServiceLab::interfacePresent() const {
    return runCommand(findTool(u"ip"_s),
                      {u"-n"_s, m_lab.clientNs(), u"link"_s, u"show"_s, m_lab.clientInterface()})
               .exitCode == 0;
}

QJsonArray ServiceLab::devList(const QString& what) const {
    // The service answers only inside the namespaces: the call runs on a thread that has joined
    // the server namespace (a thread's own namespace, and its children's).
    HttpAnswer answer;
    const QByteArray nsPath = "/run/netns/" + m_lab.serverNs().toLatin1();
    std::thread worker([&] {
        const int fd = ::open(nsPath.constData(), O_RDONLY | O_CLOEXEC);
        const bool joined = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
        if (joined)
            answer = httpCall(m_service.baseUrl, m_service.caFile, "GET", u"/dev/"_s + what);
    });
    worker.join();
    return answer.json.value(what).toArray();
}

bool ServiceLab::exchange(const QString& host) const {
    return m_lab.inClient({m_lab.probe(), u"connect"_s, host, u"443"_s, u"2000"_s}, {}, 8000)
               .exitCode == 0;
}

} // namespace tolvane::test
