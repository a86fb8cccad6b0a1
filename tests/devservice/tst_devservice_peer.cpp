// Runs tolvane-devservice with a real wireguard-go interface inside a network namespace that
// this test makes, and reads the interface back through its UAPI socket. The test process joins
// that namespace itself (before Qt opens any socket), so its HTTPS client reaches the service
// on the namespace's own 127.0.0.1 and nothing is ever sent outside it.

#include "core/vpn/wg_keys.h"
#include "support/uapi_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::test::UapiDevice;
using tolvane::test::uapiGet;
using tolvane::test::uapiSet;

namespace {

// Namespaces tdpn<pid> (the service's, joined by the test) and tdpm<pid> (a tunnel client),
// joined by the veth pair tdpe<pid> 10.203.0.1 / tdpf<pid> 10.203.0.2. WireGuard interfaces:
// tdpa<pid> and tdpb<pid> (services), tdpk<pid> (the client).
const QString prefix = u"tdp"_s;
const QString serverVethAddress = u"10.203.0.1"_s;

QString servicePath() {
    return qEnvironmentVariable("TOLVANE_DEVSERVICE", QStringLiteral(TOLVANE_DEVSERVICE_PATH));
}

QString tool(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s});
    return path;
}

struct Run {
    int exitCode = -1;
    QByteArray output;
};

Run run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(5000))
        return result;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAll();
    return result;
}

Run ip(const QStringList& arguments) {
    return run(tool(u"ip"_s), arguments);
}

bool processAlive(const QString& pid) {
    return QFileInfo::exists(u"/proc/"_s + pid);
}

// The test's own namespace: made, joined and removed again, leftovers of crashed runs first.
class TestNamespace {
public:
    TestNamespace()
        : m_id(QString::number(::getpid())) {}
    ~TestNamespace() { remove(); }

    QString name() const { return prefix + u'n' + m_id; }
    QString clientName() const { return prefix + u'm' + m_id; }
    QString interfaceName(QChar which) const { return prefix + which + m_id; }

    // Empty on success, else what failed.
    QString create() {
        removeLeftovers();
        m_made = true;
        if (const Run r = ip({u"netns"_s, u"add"_s, name()}); r.exitCode != 0)
            return u"ip netns add: "_s + QString::fromLocal8Bit(r.output);
        if (!QDir().mkpath(u"/etc/netns/"_s + name()))
            return u"cannot create /etc/netns/"_s + name();
        const QString veth = interfaceName(u'e');
        const QString clientVeth = interfaceName(u'f');
        const QList<QStringList> steps = {
            {u"netns"_s, u"add"_s, clientName()},
            {u"link"_s, u"add"_s, veth, u"netns"_s, name(), u"type"_s, u"veth"_s, u"peer"_s,
             u"name"_s, clientVeth, u"netns"_s, clientName()},
            {u"-n"_s, name(), u"address"_s, u"add"_s, serverVethAddress + u"/24"_s, u"dev"_s, veth},
            {u"-n"_s, clientName(), u"address"_s, u"add"_s, u"10.203.0.2/24"_s, u"dev"_s,
             clientVeth},
        };
        for (const QStringList& step : steps) {
            if (const Run r = ip(step); r.exitCode != 0)
                return u"ip %1: %2"_s.arg(step.join(u' '), QString::fromLocal8Bit(r.output));
        }
        for (const QString& ns : {name(), clientName()}) {
            for (const QString& link : {u"lo"_s, veth, clientVeth}) {
                if (ns == name() && link == clientVeth)
                    continue;
                if (ns == clientName() && link == veth)
                    continue;
                if (const Run r = ip({u"-n"_s, ns, u"link"_s, u"set"_s, link, u"up"_s});
                    r.exitCode != 0)
                    return link + u" up: "_s + QString::fromLocal8Bit(r.output);
            }
        }
        return {};
    }

    // Moves this thread, and every thread it starts later (Qt's HTTP thread), into the namespace.
    QString join() const {
        const int fd = ::open(qPrintable(u"/var/run/netns/"_s + name()), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return u"cannot open the namespace"_s;
        const int joined = ::setns(fd, CLONE_NEWNET);
        ::close(fd);
        return joined == 0 ? QString() : u"setns failed"_s;
    }

    void remove() {
        if (!m_made)
            return;
        m_made = false;
        removeNamespace(clientName());
        removeNamespace(name());
        for (const QChar which : {u'a', u'b', u'k'})
            waitForSocketGone(interfaceName(which));
    }

    static bool waitForSocketGone(const QString& interface) {
        const QString socket = u"/var/run/wireguard/"_s + interface + u".sock"_s;
        QElapsedTimer clock;
        clock.start();
        while (QFileInfo::exists(socket) && clock.elapsed() < 3000)
            QTest::qWait(10);
        return !QFileInfo::exists(socket);
    }

private:
    static void removeNamespace(const QString& ns) {
        // Links first: wireguard-go exits with its link and stops pinning the namespace.
        const Run links = ip({u"-n"_s, ns, u"-o"_s, u"link"_s, u"show"_s});
        static const QRegularExpression linkName(u"^\\d+:\\s+([^:@\\s]+)"_s);
        for (const QByteArray& line : links.output.split('\n')) {
            const auto match = linkName.match(QString::fromLatin1(line));
            if (match.hasMatch() && match.captured(1) != u"lo"_s)
                ip({u"-n"_s, ns, u"link"_s, u"del"_s, match.captured(1)});
        }
        ip({u"netns"_s, u"del"_s, ns});
        QDir(u"/etc/netns/"_s + ns).removeRecursively();
    }

    void removeLeftovers() {
        const Run list = ip({u"netns"_s, u"list"_s});
        static const QRegularExpression ours(u"^tdp[nm](\\d+)\\b"_s);
        for (const QByteArray& line : list.output.split('\n')) {
            const auto match = ours.match(QString::fromLatin1(line));
            if (match.hasMatch() && !processAlive(match.captured(1)))
                removeNamespace(match.captured(0));
        }
        static const QRegularExpression ourSocket(u"^tdp[abk](\\d+)\\.sock$"_s);
        const QStringList sockets = QDir(u"/var/run/wireguard"_s).entryList(QDir::System);
        for (const QString& socket : sockets) {
            const auto match = ourSocket.match(socket);
            if (match.hasMatch() && !processAlive(match.captured(1)))
                QFile::remove(u"/var/run/wireguard/"_s + socket);
        }
    }

    QString m_id;
    bool m_made = false;
};

QString randomKey() {
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(raw.data()), 8);
    return QString::fromLatin1(raw.toBase64());
}

// One service in the namespace, started through `ip netns exec` (which execs it in place, so
// the process id is the service's own).
class Service {
public:
    ~Service() { kill(); }

    bool start(const QString& ns, const QString& stateDir, const QStringList& extra) {
        m_process.setProgram(tool(u"ip"_s));
        m_process.setArguments(QStringList{u"netns"_s, u"exec"_s, ns, servicePath(), u"--listen"_s,
                                           u"127.0.0.1:0"_s, u"--state-dir"_s, stateDir,
                                           u"--quiet"_s} +
                               extra);
        // Should this test be killed outright, the service goes with it.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (port == 0 && clock.elapsed() < 10000) {
            if (!m_process.waitForReadyRead(200) && m_process.state() != QProcess::Running)
                break;
            readLines();
        }
        if (port == 0)
            qWarning().noquote() << "service output:" << output();
        return port != 0;
    }

    // Exit status after the signal, or -1 when it did not end cleanly in time.
    int stop(int signal) {
        if (m_process.state() == QProcess::NotRunning)
            return -1;
        ::kill(pid_t(m_process.processId()), signal);
        if (!m_process.waitForFinished(10000))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    int exitCode() {
        m_process.waitForFinished(5000);
        return m_process.state() == QProcess::NotRunning &&
                       m_process.exitStatus() == QProcess::NormalExit
                   ? m_process.exitCode()
                   : -1;
    }

    void kill() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString output() {
        readLines();
        m_stderr += m_process.readAllStandardError();
        return m_lines.join(u'\n') + u'\n' + QString::fromLocal8Bit(m_stderr);
    }

    QString caFile;
    QString serverPublicKey;
    quint16 port = 0;

private:
    void readLines() {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            m_lines.append(line);
            if (line.startsWith(u"ca-file: "_s))
                caFile = line.mid(9);
            if (line.startsWith(u"server-public-key: "_s))
                serverPublicKey = line.mid(19);
            static const QRegularExpression listening(
                u"^listening: https://127\\.0\\.0\\.1:(\\d+)$"_s);
            if (const auto m = listening.match(line); m.hasMatch())
                port = quint16(m.captured(1).toUInt());
        }
    }

    QProcess m_process;
    QStringList m_lines;
    QByteArray m_stderr;
};

struct Answer {
    int status = 0;
    QJsonObject json;
};

} // namespace

class TestDevServicePeer : public QObject {
    Q_OBJECT

private:
    TestNamespace m_ns;
    QTemporaryDir m_state;
    Service m_service; // interface tdpa<pid>, UDP 51888 (its endpoint port)
    std::unique_ptr<QNetworkAccessManager> m_net;

    Answer call(const QByteArray& method, const QString& path, const QJsonObject& body = {},
                const QString& token = {}) {
        QNetworkRequest request(QUrl(u"https://127.0.0.1:%1%2"_s.arg(m_service.port).arg(path)));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_service.caFile);
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        const QByteArray payload =
            body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
        std::unique_ptr<QNetworkReply> reply(m_net->sendCustomRequest(request, method, payload));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        Answer a;
        if (!reply->isFinished())
            return a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.json = QJsonDocument::fromJson(reply->readAll()).object();
        return a;
    }

    struct Guest {
        QString access;
        QString refresh;
        QString deviceId;
    };

    Guest guest() {
        const QJsonObject device{{u"platform"_s, u"windows"_s}, {u"name"_s, u"test-pc"_s}};
        const Answer a = call("POST", u"/v1/auth/guest"_s, {{u"device"_s, device}});
        return Guest{a.json.value(u"accessToken"_s).toString(),
                     a.json.value(u"refreshToken"_s).toString(),
                     a.json.value(u"device"_s).toObject().value(u"id"_s).toString()};
    }

    QJsonObject startSession(const Guest& g, const QString& key) {
        const Answer a =
            call("POST", u"/v1/vpn/session"_s, {{u"clientPublicKey"_s, key}}, g.access);
        if (a.status != 200)
            qWarning() << "session start answered" << a.status << a.json;
        return a.json;
    }

    QString interfaceA() const { return m_ns.interfaceName(u'a'); }

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("needs root: makes a network namespace and a wireguard-go interface in it");
        for (const QString& name : {u"ip"_s, u"wireguard-go"_s}) {
            if (tool(name).isEmpty())
                QSKIP(qPrintable(name + u" is not installed"_s));
        }
        QVERIFY(m_state.isValid());
        const QString made = m_ns.create();
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const QString joined = m_ns.join();
        QVERIFY2(joined.isEmpty(), qPrintable(joined));
        m_net = std::make_unique<QNetworkAccessManager>();
        QVERIFY2(m_service.start(m_ns.name(), m_state.path(),
                                 {u"--wg-interface"_s, interfaceA(), u"--endpoint-host"_s,
                                  serverVethAddress, u"--endpoint-port"_s, u"51888"_s}),
                 "the service did not start its interface and listen");
    }

    void cleanupTestCase() {
        if (m_service.port != 0)
            m_service.stop(SIGTERM);
        m_service.kill();
        m_ns.remove();
    }

    void cleanup() {
        if (m_service.port != 0)
            QCOMPARE(call("POST", u"/dev/reset"_s).status, 204);
    }

    void interfaceIsKeyedAddressedAndUp() {
        const UapiDevice device = uapiGet(interfaceA());
        QVERIFY(device.ok);
        QCOMPARE(device.listenPort, 51888);
        QVERIFY(device.peers.isEmpty());
        // The key the interface holds is the one sessions name.
        QCOMPARE(QString::fromLatin1(tolvane::WgKeys::publicKeyFor(device.privateKey).toBase64()),
                 m_service.serverPublicKey);

        const Run address = ip({u"-o"_s, u"-4"_s, u"address"_s, u"show"_s, u"dev"_s, interfaceA()});
        QVERIFY2(address.output.contains(" 10.66.0.1/24 "), address.output.constData());
        const Run link = ip({u"-o"_s, u"link"_s, u"show"_s, u"dev"_s, interfaceA()});
        static const QRegularExpression up(u"<[^>]*\\bUP\\b[^>]*>"_s);
        QVERIFY2(up.match(QString::fromLatin1(link.output)).hasMatch(), link.output.constData());

        // The private key travels over the socket only: not in the output, not in argv.
        const QString output = m_service.output();
        QVERIFY(
            !output.contains(QString::fromLatin1(device.privateKey.toHex()), Qt::CaseInsensitive));
        QVERIFY(!output.contains(QString::fromLatin1(device.privateKey.toBase64())));
    }

    void sessionBecomesPeer() {
        const Guest first = guest();
        QVERIFY(!first.access.isEmpty());
        const QString key = randomKey();
        const QJsonObject session = startSession(first, key);
        QCOMPARE(session.value(u"serverPublicKey"_s).toString(), m_service.serverPublicKey);
        const QString address = session.value(u"assignedIp"_s).toString();
        QCOMPARE(address, u"10.66.0.2"_s);

        UapiDevice device = uapiGet(interfaceA());
        QCOMPARE(device.peers.size(), 1);
        QCOMPARE(device.peers.value(key.toLatin1()), QStringList{address + u"/32"_s});
        // The service's own view agrees with the interface.
        const QJsonArray listed = call("GET", u"/dev/peers"_s).json.value(u"peers"_s).toArray();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0][u"publicKey"_s].toString(), key);
        QCOMPARE(listed[0][u"address"_s].toString(), address);

        // A new key for the same device replaces the peer; the address stays.
        const QString newKey = randomKey();
        QCOMPARE(startSession(first, newKey).value(u"assignedIp"_s).toString(), address);
        // A second device is a second peer with its own address.
        const Guest second = guest();
        const QString secondKey = randomKey();
        const QString secondAddress =
            startSession(second, secondKey).value(u"assignedIp"_s).toString();
        QCOMPARE(secondAddress, u"10.66.0.3"_s);

        device = uapiGet(interfaceA());
        QCOMPARE(device.peers.size(), 2);
        QVERIFY(!device.peers.contains(key.toLatin1()));
        QCOMPARE(device.peers.value(newKey.toLatin1()), QStringList{address + u"/32"_s});
        QCOMPARE(device.peers.value(secondKey.toLatin1()), QStringList{secondAddress + u"/32"_s});
    }

    void endingTheSessionRemovesThePeer_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withRefreshToken");
        QTest::addColumn<bool>("withDeviceId");
        QTest::newRow("session deleted")
            << QByteArray("DELETE") << u"/v1/vpn/session"_s << false << false;
        QTest::newRow("signed out") << QByteArray("POST") << u"/v1/auth/logout"_s << true << false;
        QTest::newRow("device removed")
            << QByteArray("DELETE") << u"/v1/me/devices/"_s << false << true;
        QTest::newRow("account deleted") << QByteArray("DELETE") << u"/v1/me"_s << false << false;
        QTest::newRow("service reset") << QByteArray("POST") << u"/dev/reset"_s << false << false;
    }

    void endingTheSessionRemovesThePeer() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, withRefreshToken);
        QFETCH(bool, withDeviceId);
        const Guest stays = guest();
        const QString staysKey = randomKey();
        startSession(stays, staysKey);
        const Guest leaves = guest();
        const QString key = randomKey();
        startSession(leaves, key);
        QCOMPARE(uapiGet(interfaceA()).peers.size(), 2);

        QJsonObject body;
        if (withRefreshToken)
            body.insert(u"refreshToken"_s, leaves.refresh);
        const Answer a =
            call(method, withDeviceId ? path + leaves.deviceId : path, body, leaves.access);
        QCOMPARE(a.status, 204);

        const UapiDevice device = uapiGet(interfaceA());
        QVERIFY(device.ok);
        QVERIFY(!device.peers.contains(key.toLatin1()));
        // A reset ends every session; anything else only the one that left.
        QCOMPARE(device.peers.contains(staysKey.toLatin1()), path != u"/dev/reset"_s);
    }

    void badInterfaceFlagsAreRefused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("name too long")
            << QStringList{u"--wg-interface"_s, u"tdpabcdefghijklm"_s} << u"--wg-interface"_s;
        QTest::newRow("path in the name")
            << QStringList{u"--wg-interface"_s, u"../x"_s} << u"--wg-interface"_s;
        QTest::newRow("dot dot") << QStringList{u"--wg-interface"_s, u".."_s}
                                 << u"--wg-interface"_s;
        QTest::newRow("another server key")
            << QStringList{u"--wg-interface"_s, u"tdpx"_s, u"--server-public-key"_s, randomKey()}
            << u"--server-public-key"_s;
        QTest::newRow("listen port alone")
            << QStringList{u"--wg-listen-port"_s, u"51999"_s} << u"--wg-listen-port"_s;
        QTest::newRow("listen port zero")
            << QStringList{u"--wg-interface"_s, u"tdpx"_s, u"--wg-listen-port"_s, u"0"_s}
            << u"--wg-listen-port"_s;
    }

    void badInterfaceFlagsAreRefused() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        QTemporaryDir state;
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(servicePath(),
                      QStringList{u"--listen"_s, u"127.0.0.1:0"_s, u"--state-dir"_s, state.path()} +
                          arguments);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY2(process.readAll().contains(reason.toLatin1()), qPrintable(reason));
        QVERIFY(!QFileInfo::exists(u"/var/run/wireguard/tdpx.sock"_s));
    }

    void existingInterfaceIsLeftAlone_data() {
        QTest::addColumn<QChar>("which");
        QTest::addColumn<QString>("reason");
        QTest::newRow("wireguard interface of another service")
            << QChar(u'a') << u"already running"_s;
        QTest::newRow("other link of that name") << QChar(u'v') << u"already exists"_s;
    }

    void existingInterfaceIsLeftAlone() {
        QFETCH(QChar, which);
        QFETCH(QString, reason);
        const QString interface = m_ns.interfaceName(which);
        if (which == u'v') {
            const Run made = ip({u"link"_s, u"add"_s, interface, u"type"_s, u"veth"_s, u"peer"_s,
                                 u"name"_s, m_ns.interfaceName(u'u')});
            QVERIFY2(made.exitCode == 0, made.output.constData());
        }
        QTemporaryDir state;
        Service second;
        QVERIFY(!second.start(m_ns.name(), state.path(),
                              {u"--wg-interface"_s, interface, u"--wg-listen-port"_s, u"51889"_s}));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(second.output().contains(reason), qPrintable(second.output()));

        const Run link = ip({u"link"_s, u"show"_s, u"dev"_s, interface});
        QVERIFY2(link.exitCode == 0, link.output.constData());
        // The running service's interface keeps its key, port and peers.
        const QString key = randomKey();
        startSession(guest(), key);
        const UapiDevice device = uapiGet(interfaceA());
        QVERIFY(device.ok);
        QCOMPARE(device.listenPort, 51888);
        QVERIFY(device.peers.contains(key.toLatin1()));
    }

    void clientCompletesHandshakeWithSessionConfig() {
        // A client set up from nothing but the session answer reaches the server: key, endpoint,
        // port and address all have to match what the interface really has.
        const tolvane::WgKeyPair keys = tolvane::WgKeys::generate();
        const QJsonObject session = startSession(guest(), keys.publicKey);
        const QString host = session.value(u"endpointHost"_s).toString();
        QCOMPARE(host, serverVethAddress);
        const QString client = m_ns.interfaceName(u'k');
        const QString ns = m_ns.clientName();
        const Run started = ip({u"netns"_s, u"exec"_s, ns, tool(u"wireguard-go"_s), client});
        QVERIFY2(started.exitCode == 0, started.output.constData());
        for (const QStringList& step :
             {QStringList{u"-n"_s, ns, u"address"_s, u"add"_s,
                          session.value(u"assignedIp"_s).toString() + u"/32"_s, u"dev"_s, client},
              QStringList{u"-n"_s, ns, u"link"_s, u"set"_s, client, u"up"_s}}) {
            const Run r = ip(step);
            QVERIFY2(r.exitCode == 0, r.output.constData());
        }
        const QByteArray serverKey =
            QByteArray::fromBase64(session.value(u"serverPublicKey"_s).toString().toLatin1());
        // The keepalive makes the client start the handshake at once.
        QVERIFY(uapiSet(
            client, "private_key=" + QByteArray::fromBase64(keys.privateKey.toLatin1()).toHex() +
                        "\npublic_key=" + serverKey.toHex() + "\nendpoint=" + host.toLatin1() +
                        ':' + QByteArray::number(session.value(u"endpointPort"_s).toInt()) +
                        "\npersistent_keepalive_interval=1\nallowed_ip=" +
                        session.value(u"dns"_s)[0].toString().toLatin1() + "/32\n"));
        QTRY_VERIFY_WITH_TIMEOUT(
            uapiGet(interfaceA()).handshakes.value(keys.publicKey.toLatin1()) > 0, 5000);
        QVERIFY(uapiGet(client).handshakes.value(serverKey.toBase64()) > 0);
    }

    void stopSignalRemovesTheInterface_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void stopSignalRemovesTheInterface() {
        QFETCH(int, signal);
        const QString interface = m_ns.interfaceName(u'b');
        QTemporaryDir state;
        Service service;
        QVERIFY(service.start(m_ns.name(), state.path(),
                              {u"--wg-interface"_s, interface, u"--wg-listen-port"_s, u"51777"_s}));
        const UapiDevice device = uapiGet(interface);
        QVERIFY(device.ok);
        QCOMPARE(device.listenPort, 51777);

        QCOMPARE(service.stop(signal), 0);
        QVERIFY(TestNamespace::waitForSocketGone(interface));
        const Run link = ip({u"link"_s, u"show"_s, u"dev"_s, interface});
        QVERIFY2(link.exitCode != 0, link.output.constData());
    }
};

QTEST_GUILESS_MAIN(TestDevServicePeer)
#include "tst_devservice_peer.moc"
