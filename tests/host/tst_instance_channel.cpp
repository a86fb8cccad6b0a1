// The channel that keeps one window per user, over a session bus of the test's own and over the
// local socket: a later start reaches the first and its link arrives; an owner that ended is
// replaced, one that does not answer is reported; another user's owner, caller or directory is
// never trusted. Later starts (and other users) are this program run again as a child.

#include "instance_channel.h"

#include "support/private_bus.h"
#include "support/process.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tolvane;
using host::InstanceChannel;

namespace {

constexpr const char* kChild = "--instance-child";
constexpr int kShortTimeoutMs = 700;
const QString kOtherUser = u"nobody"_s;

// The child: `--instance-child claim LINK [SOCKET_DIR]` claims with the defaults (the session
// bus of its environment, else the socket in SOCKET_DIR) and prints the result; an owner stays
// and prints each link it receives. `raw-activate LINK` calls the owner of the bus name
// directly; `raw-socket PATH LINK` writes one request to a socket. Both print what came back.
int child(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(2);
    const auto say = [](const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    };
    const QString mode = args.value(0);
    if (mode == u"claim") {
        InstanceChannel::Options options = InstanceChannel::defaults();
        options.socketDirectory = args.value(2);
        options.answerTimeoutMs = kShortTimeoutMs;
        InstanceChannel channel(options);
        QObject::connect(&channel, &InstanceChannel::received,
                         [&](const QString& link) { say(u"received ["_s + link + u']'); });
        switch (channel.claim(args.value(1))) {
        case InstanceChannel::Claim::Owner:
            say(u"owner"_s);
            return QCoreApplication::exec();
        case InstanceChannel::Claim::HandedOver:
            say(u"handed-over"_s);
            return 0;
        case InstanceChannel::Claim::Unanswered:
            say(u"unanswered"_s);
            return 3;
        case InstanceChannel::Claim::Alone:
            say(u"alone"_s);
            return 4;
        }
    }
    if (mode == u"raw-activate") {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(InstanceChannel::kBusName),
            QString::fromLatin1(InstanceChannel::kObjectPath),
            QString::fromLatin1(InstanceChannel::kInterface), u"Activate"_s);
        call << args.value(1);
        const QDBusMessage answer = QDBusConnection::sessionBus().call(call);
        say(answer.type() == QDBusMessage::ReplyMessage ? u"reply"_s : answer.errorName());
        return 0;
    }
    if (mode == u"raw-socket") {
        QLocalSocket socket;
        socket.connectToServer(args.value(1));
        if (!socket.waitForConnected(5000)) {
            say(u"unreachable"_s);
            return 0;
        }
        socket.write("activate " + args.value(2).toUtf8() + '\n');
        socket.waitForBytesWritten(5000);
        QByteArray answer;
        while (socket.waitForReadyRead(5000))
            answer += socket.readAll();
        say(answer.isEmpty() ? u"closed"_s : QString::fromUtf8(answer.trimmed()));
        return 0;
    }
    say(u"unknown child mode"_s);
    return 2;
}

bool isRoot() {
    return ::geteuid() == 0;
}

} // namespace

// A child and what it printed so far.
struct Child {
    QProcess process;
    QByteArray seen;

    const QByteArray& output() {
        seen += process.readAll();
        return seen;
    }
    bool said(const QByteArray& line) { return output().contains(line + '\n'); }
    bool ended() { return process.state() == QProcess::NotRunning; }
};

class TestInstanceChannel : public QObject {
    Q_OBJECT

    test::PrivateBus m_bus;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Ended (and resumed first, if stopped) by their ids when each test ends.
    std::vector<std::unique_ptr<Child>> m_children;
    std::unique_ptr<InstanceChannel> m_channel;
    int m_connections = 0;

    QString socketDirectory() const { return m_dir->filePath(u"run"_s); }
    QString socketPath() const { return socketDirectory() + u"/instance"_s; }

    // The test's own channel, on the bus or over the socket.
    InstanceChannel& own(bool onBus, int timeoutMs = 5000) {
        InstanceChannel::Options options;
        if (onBus)
            options.bus = QDBusConnection::connectToBus(QString::fromUtf8(m_bus.address()),
                                                        u"instance-test-%1"_s.arg(++m_connections));
        options.socketDirectory = socketDirectory();
        options.answerTimeoutMs = timeoutMs;
        m_channel = std::make_unique<InstanceChannel>(options);
        return *m_channel;
    }

    // This program again as a child; `prefix` runs it as another user.
    Child& startChild(bool onBus, const QStringList& args, const QStringList& prefix = {}) {
        auto child = std::make_unique<Child>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Otherwise no bus at all: libdbus would start one of its own.
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s,
                           onBus ? QString::fromUtf8(m_bus.address()) : u"disabled:"_s);
        child->process.setProcessEnvironment(environment);
        child->process.setProcessChannelMode(QProcess::MergedChannels);
        test::endWithParent(child->process);
        const QStringList command =
            prefix +
            QStringList{QCoreApplication::applicationFilePath(), QString::fromLatin1(kChild)} +
            args;
        child->process.start(command.first(), command.mid(1));
        m_children.push_back(std::move(child));
        return *m_children.back();
    }
    // A later start with `link`, run to its end.
    Child& laterStart(bool onBus, const QString& link) {
        Child& later = startChild(onBus, {u"claim"_s, link, socketDirectory()});
        // The caller checks what it printed.
        (void)QTest::qWaitFor([&] { return later.ended(); }, 15000);
        return later;
    }
    // A child that owns the channel; `directory` is its socket's.
    Child& startOwner(bool onBus, const QStringList& prefix = {}, const QString& directory = {}) {
        Child& owner = startChild(
            onBus, {u"claim"_s, QString(), directory.isEmpty() ? socketDirectory() : directory},
            prefix);
        (void)QTest::qWaitFor([&] { return owner.said("owner") || owner.ended(); }, 15000);
        return owner;
    }

    // Every link that reached `channel` before a later start of our own did, and that one.
    QStringList linksUpToOwn(bool onBus, QSignalSpy& received) {
        const QString marker = u"tolvanevpn://widget/open"_s;
        Child& later = laterStart(onBus, marker);
        if (!later.said("handed-over"))
            return {u"(the marker did not arrive: "_s + QString::fromUtf8(later.output()) + u')'};
        QStringList links;
        QDeadlineTimer deadline(15000);
        while (!links.contains(marker) && !deadline.hasExpired()) {
            if (received.isEmpty())
                received.wait(int(deadline.remainingTime()));
            while (!received.isEmpty())
                links << received.takeFirst().at(0).toString();
        }
        return links;
    }

    static void setMode(const QString& path, mode_t mode) {
        QVERIFY2(::chmod(QFile::encodeName(path).constData(), mode) == 0, std::strerror(errno));
    }

    static void addTransportRows() {
        QTest::addColumn<bool>("onBus");
        QTest::newRow("session bus") << true;
        QTest::newRow("local socket") << false;
    }

private Q_SLOTS:
    void initTestCase() {
        m_bus.allowOtherUsers();
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
    }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void cleanup() {
        m_channel.reset();
        for (int i = 1; i <= m_connections; ++i)
            QDBusConnection::disconnectFromBus(u"instance-test-%1"_s.arg(i));
        for (auto& child : m_children) {
            if (child->ended())
                continue;
            ::kill(pid_t(child->process.processId()), SIGCONT);
            child->process.kill();
            child->process.waitForFinished(5000);
        }
        m_children.clear();
        m_dir.reset();
    }

    // The later start ends with success, and its link (or none) is what the first receives. A
    // link is one line: one with a line break is not carried.
    void laterStartHandsOver_data() {
        QTest::addColumn<bool>("onBus");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("arrives");
        const QString link = u"tolvanevpn://a/3f2b8c1e-9a4d-4e6f-b1c2-7d8e9f0a1b2c"_s;
        const QString twoLines = u"tolvanevpn://widget/connect\nactivate tolvanevpn://a/x"_s;
        for (const bool onBus : {true, false}) {
            const char* transport = onBus ? "bus" : "socket";
            QTest::addRow("%s, a link", transport) << onBus << link << link;
            QTest::addRow("%s, no link", transport) << onBus << QString() << QString();
            QTest::addRow("%s, two lines", transport) << onBus << twoLines << QString();
        }
    }
    void laterStartHandsOver() {
        QFETCH(bool, onBus);
        QFETCH(QString, link);
        QFETCH(QString, arrives);
        InstanceChannel& first = own(onBus);
        QCOMPARE(first.claim({}), InstanceChannel::Claim::Owner);
        QSignalSpy received(&first, &InstanceChannel::received);

        QElapsedTimer clock;
        clock.start();
        Child& later = laterStart(onBus, link);
        qInfo("a later start handed over and ended in %lld ms", clock.elapsed());
        QVERIFY2(later.said("handed-over"), later.output().constData());
        QCOMPARE(later.process.exitCode(), 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toString(), arrives);
    }

    // An owner that was killed leaves its name (or its socket file) behind; the next start
    // takes over, and the start after that reaches the new owner.
    void ownerThatEndedIsReplaced_data() { addTransportRows(); }
    void ownerThatEndedIsReplaced() {
        QFETCH(bool, onBus);
        Child& gone = startOwner(onBus);
        QVERIFY2(gone.said("owner"), gone.output().constData());
        gone.process.kill();
        QVERIFY(gone.process.waitForFinished(5000));
        if (!onBus)
            QVERIFY(QFileInfo::exists(socketPath()));

        InstanceChannel& next = own(onBus);
        QCOMPARE(next.claim({}), InstanceChannel::Claim::Owner);
        QSignalSpy received(&next, &InstanceChannel::received);
        QCOMPARE(linksUpToOwn(onBus, received), QStringList{u"tolvanevpn://widget/open"_s});
    }

    // An owner that holds the channel but does not answer (stopped) is reported within the
    // answer time; the later start neither waits for ever nor takes the channel over.
    void ownerThatDoesNotAnswer_data() { addTransportRows(); }
    void ownerThatDoesNotAnswer() {
        QFETCH(bool, onBus);
        Child& stuck = startOwner(onBus);
        QVERIFY2(stuck.said("owner"), stuck.output().constData());
        QCOMPARE(::kill(pid_t(stuck.process.processId()), SIGSTOP), 0);

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(own(onBus, kShortTimeoutMs).claim(u"tolvanevpn://widget/open"_s),
                 InstanceChannel::Claim::Unanswered);
        QVERIFY2(clock.elapsed() < 6 * kShortTimeoutMs,
                 qPrintable(QString::number(clock.elapsed())));
        if (!onBus)
            QVERIFY(QFileInfo::exists(socketPath()));
    }

    // The channel of another user (the bus name, or a socket in our own directory, owned by a
    // process of "nobody") is not even asked: the start goes on alone.
    void ownerOfAnotherUserIsNotTrusted_data() { addTransportRows(); }
    void ownerOfAnotherUserIsNotTrusted() {
        QFETCH(bool, onBus);
        if (!isRoot())
            QSKIP("runs a process as another user: needs root");
        QString theirs;
        if (!onBus) {
            // Theirs to create, then its socket is moved into our own directory.
            setMode(m_dir->path(), 0755);
            QVERIFY(QDir().mkdir(m_dir->filePath(u"open"_s)));
            setMode(m_dir->filePath(u"open"_s), 0777);
            theirs = m_dir->filePath(u"open/theirs"_s);
        }
        Child& other = startOwner(onBus, test::asUser(kOtherUser), theirs);
        QVERIFY2(other.said("owner"), other.output().constData());
        if (!onBus) {
            QVERIFY(QDir().mkdir(socketDirectory()));
            setMode(socketDirectory(), 0700);
            QVERIFY(QFile::rename(theirs + u"/instance"_s, socketPath()));
        }

        QCOMPARE(own(onBus).claim(u"tolvanevpn://widget/open"_s), InstanceChannel::Claim::Alone);
        // Not even asked: the owner would have refused a caller of another user and said so,
        // before its answer; all it wrote is there once it has ended.
        other.process.terminate();
        QVERIFY(other.process.waitForFinished(5000));
        QVERIFY2(!other.output().contains("received") && !other.output().contains("refused"),
                 other.output().constData());
    }

    // A caller of another user that reaches the owner (over the bus, or through a socket whose
    // permissions the test opened) is refused, and nothing arrives from it.
    void callerOfAnotherUserIsRefused_data() { addTransportRows(); }
    void callerOfAnotherUserIsRefused() {
        QFETCH(bool, onBus);
        if (!isRoot())
            QSKIP("runs a process as another user: needs root");
        InstanceChannel& first = own(onBus);
        QCOMPARE(first.claim({}), InstanceChannel::Claim::Owner);
        QSignalSpy received(&first, &InstanceChannel::received);
        const QString link = u"tolvanevpn://widget/disconnect"_s;
        Child* other = nullptr;
        if (onBus) {
            other = &startChild(true, {u"raw-activate"_s, link}, test::asUser(kOtherUser));
        } else {
            setMode(m_dir->path(), 0755);
            setMode(socketDirectory(), 0755);
            setMode(socketPath(), 0777);
            other =
                &startChild(false, {u"raw-socket"_s, socketPath(), link}, test::asUser(kOtherUser));
        }
        QTRY_VERIFY_WITH_TIMEOUT(other->ended(), 15000);
        QVERIFY2(other->said(onBus ? "org.freedesktop.DBus.Error.AccessDenied" : "closed"),
                 other->output().constData());
        if (!onBus)
            setMode(socketDirectory(), 0700); // for the later start of our own
        QCOMPARE(linksUpToOwn(onBus, received), QStringList{u"tolvanevpn://widget/open"_s});
    }

    // The socket's directory must be a directory of this user's own, closed to others; any
    // other, and nothing is made in it.
    void socketDirectoryNotOwn_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("open to others") << u"open"_s;
        QTest::newRow("a symbolic link to our own") << u"link"_s;
        QTest::newRow("a file") << u"file"_s;
        QTest::newRow("another user's") << u"theirs"_s;
    }
    void socketDirectoryNotOwn() {
        QFETCH(QString, kind);
        const QString real = m_dir->filePath(u"real"_s);
        QVERIFY(QDir().mkdir(real));
        setMode(real, 0700);
        if (kind == u"open") {
            QVERIFY(QDir().mkdir(socketDirectory()));
            setMode(socketDirectory(), 0755);
        } else if (kind == u"link") {
            QVERIFY(QFile::link(real, socketDirectory()));
        } else if (kind == u"file") {
            QFile file(socketDirectory());
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            uid_t uid = 0;
            gid_t gid = 0;
            if (!isRoot() || !test::userIds(kOtherUser, uid, gid))
                QSKIP("hands a directory to another user: needs root");
            QVERIFY(QDir().mkdir(socketDirectory()));
            setMode(socketDirectory(), 0700);
            QCOMPARE(::chown(QFile::encodeName(socketDirectory()).constData(), uid, gid), 0);
        }
        QCOMPARE(own(false).claim({}), InstanceChannel::Claim::Alone);
        QVERIFY(!QFileInfo::exists(real + u"/instance"_s));
        QVERIFY(!QFileInfo(socketPath()).exists());
    }

    // What the owner does not know, or not in time, it drops without an answer; what comes
    // after still arrives.
    void malformedMessagesAreDropped_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("unknown request") << "open tolvanevpn://widget/open\n"_ba;
        QTest::newRow("over-long") << QByteArray(InstanceChannel::kMaxMessage + 10, 'a');
        QTest::newRow("over-long, then a line end")
            << "activate " + QByteArray(InstanceChannel::kMaxMessage, 'a') + '\n';
        QTest::newRow("nothing") << QByteArray();
    }
    void malformedMessagesAreDropped() {
        QFETCH(QByteArray, message);
        InstanceChannel& first = own(false, kShortTimeoutMs);
        QCOMPARE(first.claim({}), InstanceChannel::Claim::Owner);
        QSignalSpy received(&first, &InstanceChannel::received);
        QLocalSocket caller;
        caller.connectToServer(socketPath());
        QVERIFY(caller.waitForConnected(5000));
        caller.write(message);
        QTRY_COMPARE_WITH_TIMEOUT(caller.state(), QLocalSocket::UnconnectedState, 10000);
        QVERIFY(!caller.readAll().contains("ok"));
        QCOMPARE(linksUpToOwn(false, received), QStringList{u"tolvanevpn://widget/open"_s});
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kChild) == 0)
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    TestInstanceChannel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance_channel.moc"
