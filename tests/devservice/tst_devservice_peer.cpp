// Runs tolvane-devservice with a real wireguard-go interface inside a network namespace that
// this test makes, and reads the interface back through its UAPI socket. The test process joins
// that namespace itself (before Qt opens any socket), so its HTTPS client reaches the service
// on the namespace's own 127.0.0.1 and nothing is ever sent outside it.

#include "core/vpn/wg_keys.h"
#include "support/uapi_client.h"

#include "support/dev_service.h"
#include "support/process.h"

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
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvane::test::CommandResult;
using tolvane::test::devServicePath;
using tolvane::test::DevServiceProcess;
using tolvane::test::findTool;
using tolvane::test::runCommand;
using tolvane::test::UapiDevice;
using tolvane::test::uapiGet;
using tolvane::test::uapiSet;

namespace {

// Namespaces tdpn<pid> (the service's, joined by the test) and tdpm<pid> (a tunnel client),
// joined by the veth pair tdpe<pid> 10.203.0.1 / tdpf<pid> 10.203.0.2. WireGuard interfaces:
// tdpa<pid> and tdpb<pid> (services), tdpk<pid> (the client).
const QString prefix = u"tdp"_s;
// The service's end of the veth pair. It is also passed as the session endpoint host, so a client
// in the other namespace reaches the service's WireGuard port through the veth.
const QString serverVethAddress = u"10.203.0.1"_s;

// Every ip call goes through here. Callers that set things up check exitCode and report the
// output; cleanup calls ignore the result, so a link or namespace that is already gone is not an
// error.
CommandResult ip(const QStringList& arguments) {
    return runCommand(findTool(u"ip"_s), arguments, {}, 10000);
}

// Names made by this test carry the pid of the run that made them. A pid with no /proc entry marks
// a run that has ended, so its namespaces and sockets can be removed without touching a run still
// in progress.
bool processAlive(const QString& pid) {
    return QFileInfo::exists(u"/proc/"_s + pid);
}

// The test's own namespace: made, joined and removed again, leftovers of crashed runs first.
class TestNamespace {
public:
    // The pid keeps names from parallel runs apart and lets removeLeftovers tie a name back to its
    // process; for pid 4242 the service namespace is tdpn4242.
    TestNamespace()
        : m_id(QString::number(::getpid())) {}
    ~TestNamespace() { remove(); }

    // Every name is prefix, one letter, pid: tdpn, tdpm, and tdpa/tdpb/tdpk/tdpe/tdpf with the
    // same digits.
    QString name() const { return prefix + u'n' + m_id; }
    QString clientName() const { return prefix + u'm' + m_id; }
    QString interfaceName(QChar which) const { return prefix + which + m_id; }
    // Runs a program in the namespace: `ip netns exec` execs it in place, so the process id
    // stays the program's own.
    QStringList exec() const { return {findTool(u"ip"_s), u"netns"_s, u"exec"_s, name()}; }

    // Empty on success, else what failed.
    QString create() {
        // Leftovers go before anything new is made, so a crashed run's names cannot collide with
        // this run's pid.
        removeLeftovers();
        // Set before the first step, so remove() also undoes a setup that failed halfway.
        m_made = true;
        if (const CommandResult r = ip({u"netns"_s, u"add"_s, name()}); r.exitCode != 0)
            return u"ip netns add: "_s + QString::fromLocal8Bit(r.output);
        // ip netns exec takes per-namespace replacements for files under /etc from
        // /etc/netns/<name>; removeNamespace deletes this directory again.
        if (!QDir().mkpath(u"/etc/netns/"_s + name()))
            return u"cannot create /etc/netns/"_s + name();
        const QString veth = interfaceName(u'e');
        const QString clientVeth = interfaceName(u'f');
        // Order matters: the client namespace must exist before the veth pair can put its second
        // end there, and each end must exist before it gets its /24 address.
        const QList<QStringList> steps = {
            {u"netns"_s, u"add"_s, clientName()},
            {u"link"_s, u"add"_s, veth, u"netns"_s, name(), u"type"_s, u"veth"_s, u"peer"_s,
             u"name"_s, clientVeth, u"netns"_s, clientName()},
            {u"-n"_s, name(), u"address"_s, u"add"_s, serverVethAddress + u"/24"_s, u"dev"_s, veth},
            {u"-n"_s, clientName(), u"address"_s, u"add"_s, u"10.203.0.2/24"_s, u"dev"_s,
             clientVeth},
        };
        // The first failing step ends setup; its command line and output become the returned
        // message.
        for (const QStringList& step : steps) {
            if (const CommandResult r = ip(step); r.exitCode != 0)
                return u"ip %1: %2"_s.arg(step.join(u' '), QString::fromLocal8Bit(r.output));
        }
        // Brings up lo and the local veth end in each namespace; the skips leave out the end that
        // lives in the other namespace, so four links are raised in all.
        for (const QString& ns : {name(), clientName()}) {
            for (const QString& link : {u"lo"_s, veth, clientVeth}) {
                if (ns == name() && link == clientVeth)
                    continue;
                if (ns == clientName() && link == veth)
                    continue;
                if (const CommandResult r = ip({u"-n"_s, ns, u"link"_s, u"set"_s, link, u"up"_s});
                    r.exitCode != 0)
                    return link + u" up: "_s + QString::fromLocal8Bit(r.output);
            }
        }
        // An empty string tells the caller the namespaces are ready.
        return {};
    }

    // Moves this thread, and every thread it starts later (Qt's HTTP thread), into the namespace.
    QString join() const {
        // ip netns add keeps the namespace under this path. O_CLOEXEC keeps the descriptor out of
        // child processes.
        const int fd = ::open(qPrintable(u"/var/run/netns/"_s + name()), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return u"cannot open the namespace"_s;
        // setns moves only the calling thread, so join() has to run before anything starts a
        // network thread; the namespace stays joined after the descriptor is closed.
        const int joined = ::setns(fd, CLONE_NEWNET);
        ::close(fd);
        return joined == 0 ? QString() : u"setns failed"_s;
    }

    // Both cleanupTestCase and the destructor call this; m_made makes the second call do nothing.
    void remove() {
        if (!m_made)
            return;
        m_made = false;
        // The client namespace goes first, then the one the test process itself is in.
        removeNamespace(clientName());
        removeNamespace(name());
        // Waits for the UAPI sockets of both service interfaces and the client interface; an
        // interface that was never made has no socket and passes at once.
        for (const QChar which : {u'a', u'b', u'k'})
            waitForSocketGone(interfaceName(which));
    }

    // wireguard-go serves UAPI on a filesystem socket under /var/run/wireguard. qWaitFor keeps
    // processing events while it polls and gives up after 3000 ms, returning false.
    static bool waitForSocketGone(const QString& interface) {
        const QString socket = u"/var/run/wireguard/"_s + interface + u".sock"_s;
        return QTest::qWaitFor([&socket] { return !QFileInfo::exists(socket); }, 3000);
    }

private:
    // Deletes every non-lo link, then the namespace, then its /etc/netns directory. A namespace
    // that does not exist yields empty output, so only the deletions fail, and silently.
    static void removeNamespace(const QString& ns) {
        // Links first: wireguard-go exits with its link and stops pinning the namespace.
        const CommandResult links = ip({u"-n"_s, ns, u"-o"_s, u"link"_s, u"show"_s});
        // Fits one-line output such as "7: tdpe4242@if6: <...>". The capture stops at '@' or ':',
        // giving tdpe4242.
        static const QRegularExpression linkName(u"^\\d+:\\s+([^:@\\s]+)"_s);
        // lo is skipped because it belongs to the namespace and cannot be deleted.
        for (const QByteArray& line : links.output.split('\n')) {
            const auto match = linkName.match(QString::fromLatin1(line));
            if (match.hasMatch() && match.captured(1) != u"lo"_s)
                ip({u"-n"_s, ns, u"link"_s, u"del"_s, match.captured(1)});
        }
        ip({u"netns"_s, u"del"_s, ns});
        QDir(u"/etc/netns/"_s + ns).removeRecursively();
    }

    // Only names of the exact tdp form whose pid is no longer running are removed; this run's own
    // pid is alive, so nothing of its own is touched.
    void removeLeftovers() {
        const CommandResult list = ip({u"netns"_s, u"list"_s});
        // ip netns list prints lines like "tdpn1234 (id: 0)". The \b keeps the digits whole, and
        // captured(0) is the full namespace name, tdpn1234.
        static const QRegularExpression ours(u"^tdp[nm](\\d+)\\b"_s);
        for (const QByteArray& line : list.output.split('\n')) {
            const auto match = ours.match(QString::fromLatin1(line));
            if (match.hasMatch() && !processAlive(match.captured(1)))
                removeNamespace(match.captured(0));
        }
        static const QRegularExpression ourSocket(u"^tdp[abk](\\d+)\\.sock$"_s);
        // Sockets count as system entries for QDir, so QDir::System is what makes entryList return
        // them.
        const QStringList sockets = QDir(u"/var/run/wireguard"_s).entryList(QDir::System);
        for (const QString& socket : sockets) {
            // Anchored at both ends, so only tdpa/tdpb/tdpk<pid>.sock matches and sockets of other
            // interfaces stay.
            const auto match = ourSocket.match(socket);
            if (match.hasMatch() && !processAlive(match.captured(1)))
                QFile::remove(u"/var/run/wireguard/"_s + socket);
        }
    }

    QString m_id;
    bool m_made = false;
};

// Eight 32-bit words fill all 32 bytes. Base64 of 32 bytes is 44 characters, shaped like a
// WireGuard public key but with no private key behind it. That suffices wherever only the service
// and the interface store the key.
QString randomKey() {
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(raw.data()), 8);
    return QString::fromLatin1(raw.toBase64());
}

// Status 0 and an empty object mean no reply within call()'s timeout. A body that is not a JSON
// object, such as a 204's empty body, also gives an empty object.
struct Answer {
    int status = 0;
    QJsonObject json;
};

} // namespace

class TestDevServicePeer : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order: the network manager, then the service, then the
    // state directory, and the namespace last, so the service is stopped before its namespace is
    // removed.
    TestNamespace m_ns;
    QTemporaryDir m_state;
    DevServiceProcess m_service; // interface tdpa<pid>, UDP 51888 (its endpoint port)
    // Created only after join() in initTestCase, so any thread it starts is already in the test
    // namespace.
    std::unique_ptr<QNetworkAccessManager> m_net;

    // Calls the service over HTTPS on the namespace's loopback, trusting the service's CA on top
    // of the default set, with any verb and an optional Bearer token. It blocks in a local event
    // loop until the reply finishes or 5000 ms pass.
    Answer call(const QByteArray& method, const QString& path, const QJsonObject& body = {},
                const QString& token = {}) {
        QNetworkRequest request(QUrl(u"https://127.0.0.1:%1%2"_s.arg(m_service.port).arg(path)));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_service.caFile);
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        // An empty body object sends no payload at all, not "{}".
        const QByteArray payload =
            body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
        // The reply is deleted when call() returns, whether it finished or timed out.
        std::unique_ptr<QNetworkReply> reply(m_net->sendCustomRequest(request, method, payload));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        Answer a;
        // On timeout the status stays 0, so the caller's status comparison fails instead of the
        // test hanging.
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

    // Each call registers a new guest with a new device. On failure all three fields are empty
    // strings.
    Guest guest() {
        const QJsonObject device{{u"platform"_s, u"windows"_s}, {u"name"_s, u"test-pc"_s}};
        const Answer a = call("POST", u"/v1/auth/guest"_s, {{u"device"_s, device}});
        return Guest{a.json.value(u"accessToken"_s).toString(),
                     a.json.value(u"refreshToken"_s).toString(),
                     a.json.value(u"device"_s).toObject().value(u"id"_s).toString()};
    }

    // Returns the answer's JSON even on failure. The warning gives context to the comparison that
    // will fail next.
    QJsonObject startSession(const Guest& g, const QString& key) {
        const Answer a =
            call("POST", u"/v1/vpn/session"_s, {{u"clientPublicKey"_s, key}}, g.access);
        if (a.status != 200)
            qWarning() << "session start answered" << a.status << a.json;
        return a.json;
    }

    QString interfaceA() const { return m_ns.interfaceName(u'a'); }

private Q_SLOTS:
    // The order is required: skip without root or tools, make the namespaces, join the service
    // namespace, create the network manager in it, then start the service inside it through the ip
    // netns exec prefix.
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("needs root: makes a network namespace and a wireguard-go interface in it");
        for (const QString& name : {u"ip"_s, u"wireguard-go"_s}) {
            if (findTool(name).isEmpty())
                QSKIP(qPrintable(name + u" is not installed"_s));
        }
        QVERIFY(m_state.isValid());
        const QString made = m_ns.create();
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const QString joined = m_ns.join();
        QVERIFY2(joined.isEmpty(), qPrintable(joined));
        m_net = std::make_unique<QNetworkAccessManager>();
        QVERIFY2(m_service.start(m_state.path(),
                                 {u"--wg-interface"_s, interfaceA(), u"--endpoint-host"_s,
                                  serverVethAddress, u"--endpoint-port"_s, u"51888"_s},
                                 m_ns.exec()),
                 "the service did not start its interface and listen");
    }

    // The service stops first so its interface goes away with it; remove() then deletes whatever
    // links remain.
    void cleanupTestCase() {
        m_service.stop();
        m_ns.remove();
    }

    // Runs after every test function, so each test starts with no sessions or peers. A port of 0
    // means the service never came up and there is nothing to reset.
    void cleanup() {
        if (m_service.port != 0)
            QCOMPARE(call("POST", u"/dev/reset"_s).status, 204);
    }

    // Right after startup the interface has the configured port, no peers, and a private key whose
    // public half is the key sessions hand out.
    void interfaceIsKeyedAddressedAndUp() {
        const UapiDevice device = uapiGet(interfaceA());
        QVERIFY(device.ok);
        QCOMPARE(device.listenPort, 51888);
        QVERIFY(device.peers.isEmpty());
        // The key the interface holds is the one sessions name.
        QCOMPARE(QString::fromLatin1(tolvane::WgKeys::publicKeyFor(device.privateKey).toBase64()),
                 m_service.serverPublicKey);

        const CommandResult address =
            ip({u"-o"_s, u"-4"_s, u"address"_s, u"show"_s, u"dev"_s, interfaceA()});
        QVERIFY2(address.output.contains(" 10.66.0.1/24 "), address.output.constData());
        const CommandResult link = ip({u"-o"_s, u"link"_s, u"show"_s, u"dev"_s, interfaceA()});
        // UP must be a whole word among the link flags. '_' counts as a word character, so
        // LOWER_UP alone does not match.
        static const QRegularExpression up(u"<[^>]*\\bUP\\b[^>]*>"_s);
        QVERIFY2(up.match(QString::fromLatin1(link.output)).hasMatch(), link.output.constData());

        // The private key travels over the socket only: not in the output, not in argv.
        const QString output = m_service.output();
        // Checked in both hex, the UAPI form, and base64, the form the API uses for keys.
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
        // If the old peer stayed, the interface would hold three peers at the second check instead
        // of two.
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

    // Every row ends the leaving guest's session in a different way. withRefreshToken puts that
    // guest's refresh token in the body; withDeviceId appends its device id to the path.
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

    // Two guests each hold a session, and only the one leaving is the Bearer of the call. Its peer
    // must be gone, while the other guest's peer must still be there unless the call was the
    // reset.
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

    // Each row expects exit code 2 and an output naming the refused flag. "tdpabcdefghijklm" has
    // 16 characters, one over Linux's 15-character limit on interface names. Rows that pass tdpx
    // let the test check that no interface was made.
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
        // Runs as a child of the test process, so it is in the joined namespace without the exec
        // prefix.
        const CommandResult r = runCommand(
            devServicePath(),
            QStringList{u"--listen"_s, u"127.0.0.1:0"_s, u"--state-dir"_s, state.path()} +
                arguments,
            {}, 10000);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.output.contains(reason.toLatin1()), qPrintable(reason));
        QVERIFY(!QFileInfo::exists(u"/var/run/wireguard/tdpx.sock"_s));
    }

    // 'a' is the interface of the running service; 'v' is a plain veth this test makes under that
    // name.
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
        // Without -n, ip acts in the test's own namespace. The pair tdpv/tdpu stays until
        // removeNamespace deletes it at the end.
        if (which == u'v') {
            const CommandResult made = ip({u"link"_s, u"add"_s, interface, u"type"_s, u"veth"_s,
                                           u"peer"_s, u"name"_s, m_ns.interfaceName(u'u')});
            QVERIFY2(made.exitCode == 0, made.output.constData());
        }
        QTemporaryDir state;
        DevServiceProcess second;
        // A refused interface ends startup with exit code 1, unlike the flag errors' 2.
        QVERIFY(!second.start(state.path(),
                              {u"--wg-interface"_s, interface, u"--wg-listen-port"_s, u"51889"_s},
                              m_ns.exec()));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(second.output().contains(reason), qPrintable(second.output()));

        // The link must still exist after the refusal: the second service deleted nothing it did
        // not make.
        const CommandResult link = ip({u"link"_s, u"show"_s, u"dev"_s, interface});
        QVERIFY2(link.exitCode == 0, link.output.constData());
        // The running service's interface keeps its key, port and peers.
        const QString key = randomKey();
        startSession(guest(), key);
        const UapiDevice device = uapiGet(interfaceA());
        QVERIFY(device.ok);
        QCOMPARE(device.listenPort, 51888);
        QVERIFY(device.peers.contains(key.toLatin1()));
    }

    // Keys go to UAPI as hex, while the session answer carries base64, hence the conversions. The
    // client's allowed IP is the session's first DNS address, given as a /32.
    void clientCompletesHandshakeWithSessionConfig() {
        // A client set up from nothing but the session answer reaches the server: key, endpoint,
        // port and address all have to match what the interface really has.
        const tolvane::WgKeyPair keys = tolvane::WgKeys::generate();
        const QJsonObject session = startSession(guest(), keys.publicKey);
        const QString host = session.value(u"endpointHost"_s).toString();
        QCOMPARE(host, serverVethAddress);
        const QString client = m_ns.interfaceName(u'k');
        const QString ns = m_ns.clientName();
        const CommandResult started =
            ip({u"netns"_s, u"exec"_s, ns, findTool(u"wireguard-go"_s), client});
        QVERIFY2(started.exitCode == 0, started.output.constData());
        for (const QStringList& step :
             {QStringList{u"-n"_s, ns, u"address"_s, u"add"_s,
                          session.value(u"assignedIp"_s).toString() + u"/32"_s, u"dev"_s, client},
              QStringList{u"-n"_s, ns, u"link"_s, u"set"_s, client, u"up"_s}}) {
            const CommandResult r = ip(step);
            QVERIFY2(r.exitCode == 0, r.output.constData());
        }
        // Raw bytes: hex for the UAPI set, base64 again to look up the server in the client's
        // handshakes.
        const QByteArray serverKey =
            QByteArray::fromBase64(session.value(u"serverPublicKey"_s).toString().toLatin1());
        // The keepalive makes the client start the handshake at once.
        QVERIFY(uapiSet(
            client, "private_key=" + QByteArray::fromBase64(keys.privateKey.toLatin1()).toHex() +
                        "\npublic_key=" + serverKey.toHex() + "\nendpoint=" + host.toLatin1() +
                        ':' + QByteArray::number(session.value(u"endpointPort"_s).toInt()) +
                        "\npersistent_keepalive_interval=1\nallowed_ip=" +
                        session.value(u"dns"_s)[0].toString().toLatin1() + "/32\n"));
        // The server side records a handshake for the client's base64 key once one completes; a
        // time above 0 means one did within 5000 ms.
        QTRY_VERIFY_WITH_TIMEOUT(
            uapiGet(interfaceA()).handshakes.value(keys.publicKey.toLatin1()) > 0, 5000);
        QVERIFY(uapiGet(client).handshakes.value(serverKey.toBase64()) > 0);
    }

    void stopSignalRemovesTheInterface_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    // A second service on tdpb with port 51777, so it does not clash with the main one on 51888.
    // The signal must make it exit 0 and take its UAPI socket and its link with it.
    void stopSignalRemovesTheInterface() {
        QFETCH(int, signal);
        const QString interface = m_ns.interfaceName(u'b');
        QTemporaryDir state;
        DevServiceProcess service;
        QVERIFY(service.start(state.path(),
                              {u"--wg-interface"_s, interface, u"--wg-listen-port"_s, u"51777"_s},
                              m_ns.exec()));
        const UapiDevice device = uapiGet(interface);
        QVERIFY(device.ok);
        QCOMPARE(device.listenPort, 51777);

        QCOMPARE(service.stop(signal), 0);
        QVERIFY(TestNamespace::waitForSocketGone(interface));
        const CommandResult link = ip({u"link"_s, u"show"_s, u"dev"_s, interface});
        // A failing ip link show means the interface no longer exists.
        QVERIFY2(link.exitCode != 0, link.output.constData());
    }
};

// No GUI is needed; the application still gives call() and qWaitFor the event loop they run.
QTEST_GUILESS_MAIN(TestDevServicePeer)
#include "tst_devservice_peer.moc"
