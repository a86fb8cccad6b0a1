#include "instance_channel.h"

#include "tolvane/platform/log.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tolvane::host {

namespace {

// A name or socket that changes hands while we ask (its owner just ended) is asked again.
constexpr int kAttempts = 3;
constexpr QByteArrayView kRequest = "activate ";
constexpr QByteArrayView kAnswer = "ok\n";

const QString kNoOwner = u"org.freedesktop.DBus.Error.ServiceUnknown"_s;
const QString kNameHasNoOwner = u"org.freedesktop.DBus.Error.NameHasNoOwner"_s;
const QString kNoReply = u"org.freedesktop.DBus.Error.NoReply"_s;
const QString kTimeout = u"org.freedesktop.DBus.Error.Timeout"_s;

QString unanswered(qint64 pid, int timeoutMs) {
    return u"the running TolvaneVPN (process %1) did not answer within %2 ms"_s.arg(pid).arg(
        timeoutMs);
}

bool carriable(const QString& link) {
    return std::none_of(link.cbegin(), link.cend(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// The process at the other end of a connected local socket, as the kernel saw it connect.
std::optional<ucred> peerOf(qintptr descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::nullopt;
    return peer;
}

// The socket's directory exists, is a directory (not a link to one), belongs to this user and
// is closed to everyone else.
bool ownDirectory(const QString& directory) {
    const QByteArray path = QFile::encodeName(directory);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcHost).noquote()
            << "cannot create" << directory << "for the instance socket:" << std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        qCWarning(lcHost).noquote()
            << directory << "is not a directory of this user's own, closed to others:"
            << "starting without a check for a running instance";
        return false;
    }
    return true;
}

// An exclusive lock on a file, held while it lives; the kernel drops it when the process ends.
class FileLock {
public:
    FileLock(const QString& path, const QDeadlineTimer& deadline) {
        m_fd = ::open(QFile::encodeName(path).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || deadline.hasExpired()) {
                ::close(std::exchange(m_fd, -1));
                return;
            }
            QThread::msleep(20);
        }
        m_locked = true;
    }
    ~FileLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};

} // namespace

// The owner's side on the bus: Activate(s link), answered only for callers of its own user.
class InstanceBusObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tolvanevpn.TolvaneVPN.Instance")
public:
    explicit InstanceBusObject(InstanceChannel* channel)
        : m_channel(channel) {}

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QString& link) {
        const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
        if (!uid.isValid() || uid.value() != ::getuid()) {
            qCWarning(lcHost).noquote()
                << "refused a start handed over by" << message().service() << "of another user";
            sendErrorReply(QDBusError::AccessDenied, u"only the same user may hand over"_s);
            return;
        }
        if (link.size() > InstanceChannel::kMaxMessage) {
            qCWarning(lcHost) << "refused a start handed over with a link of" << link.size()
                              << "characters";
            sendErrorReply(QDBusError::InvalidArgs, u"the link is too long"_s);
            return;
        }
        // After the reply: the caller may end while the window comes forward.
        QMetaObject::invokeMethod(
            m_channel, [channel = m_channel, link] { channel->receive(link); },
            Qt::QueuedConnection);
    }

private:
    QPointer<InstanceChannel> m_channel;
};

InstanceChannel::Options InstanceChannel::defaults() {
    Options options;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected())
        options.bus = session;
    else
        qCDebug(lcHost) << "no session bus: the instance socket serves instead";
    return options;
}

QString InstanceChannel::defaultSocketDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir(runtime).filePath(u"tolvanevpn"_s);
    return QDir(QDir::tempPath()).filePath(u"tolvanevpn-%1"_s.arg(::getuid()));
}

InstanceChannel::InstanceChannel(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {}

InstanceChannel::~InstanceChannel() {
    // The connection may outlive the channel (it is the process's session bus).
    if (m_ownsName)
        m_options.bus->interface()->unregisterService(m_options.busName);
    if (m_objectRegistered)
        m_options.bus->unregisterObject(QString::fromLatin1(kObjectPath));
}

InstanceChannel::Claim InstanceChannel::claim(const QString& link) {
    QString carried = link;
    if (!carriable(carried)) {
        qCWarning(lcHost) << "a link with a control character is not handed over";
        carried.clear();
    }
    return m_options.bus ? claimOnBus(carried) : claimOnSocket(carried);
}

InstanceChannel::Claim InstanceChannel::claimOnBus(const QString& link) {
    QDBusConnection& bus = *m_options.bus;
    QDBusConnectionInterface* daemon = bus.interface();
    const QString path = QString::fromLatin1(kObjectPath);
    // The object before the name, so that no call reaches the name before it can be answered.
    if (!m_objectRegistered) {
        m_busObject = std::make_unique<InstanceBusObject>(this);
        m_objectRegistered =
            bus.registerObject(path, m_busObject.get(), QDBusConnection::ExportScriptableSlots);
        if (!m_objectRegistered) {
            qCWarning(lcHost).noquote()
                << "cannot serve" << path << "on the session bus:" << bus.lastError().message();
            return Claim::Alone;
        }
    }
    const auto alone = [&] {
        bus.unregisterObject(path);
        m_objectRegistered = false;
        return Claim::Alone;
    };

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> registered =
            daemon->registerService(m_options.busName, QDBusConnectionInterface::DontQueueService,
                                    QDBusConnectionInterface::DontAllowReplacement);
        if (!registered.isValid()) {
            qCWarning(lcHost).noquote() << "cannot own" << m_options.busName
                                        << "on the session bus:" << registered.error().message();
            return alone();
        }
        if (registered.value() == QDBusConnectionInterface::ServiceRegistered) {
            m_ownsName = true;
            return Claim::Owner;
        }

        // Asked by its unique name: the owner whose user was checked is the one that is asked.
        const QDBusReply<QString> owner = daemon->serviceOwner(m_options.busName);
        if (!owner.isValid())
            continue; // ended meanwhile
        const QDBusReply<uint> uid = daemon->serviceUid(owner.value());
        if (!uid.isValid())
            continue;
        if (uid.value() != ::getuid()) {
            qCWarning(lcHost).noquote()
                << u"%1 belongs to another user (uid %2): nothing handed over, starting without "
                   u"a check for a running instance"_s.arg(m_options.busName)
                       .arg(uid.value());
            return alone();
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            owner.value(), path, QString::fromLatin1(kInterface), u"Activate"_s);
        call << link;
        const QDBusMessage answer = bus.call(call, QDBus::Block, m_options.answerTimeoutMs);
        if (answer.type() == QDBusMessage::ReplyMessage)
            return Claim::HandedOver;
        const QString error = answer.errorName();
        if (error == kNoOwner || error == kNameHasNoOwner)
            continue;
        if (error == kNoReply || error == kTimeout) {
            qCWarning(lcHost).noquote()
                << unanswered(daemon->servicePid(owner.value()).value(), m_options.answerTimeoutMs);
            return Claim::Unanswered;
        }
        qCWarning(lcHost).noquote() << "the owner of" << m_options.busName
                                    << "refused the start:" << error << answer.errorMessage();
        return alone();
    }
    qCWarning(lcHost).noquote() << m_options.busName << "kept changing hands: starting without it";
    return alone();
}

InstanceChannel::Claim InstanceChannel::claimFrom(HandOver handOver) {
    switch (handOver) {
    case HandOver::Delivered:
        return Claim::HandedOver;
    case HandOver::Unanswered:
        return Claim::Unanswered;
    case HandOver::Untrusted:
    case HandOver::NoOwner:
        break;
    }
    return Claim::Alone;
}

InstanceChannel::Claim InstanceChannel::claimOnSocket(const QString& link) {
    const QString directory =
        m_options.socketDirectory.isEmpty() ? defaultSocketDirectory() : m_options.socketDirectory;
    if (!ownDirectory(directory))
        return Claim::Alone;
    const QString path = QDir(directory).filePath(QString::fromLatin1(kSocketName));

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // A running owner answers at once.
        if (const HandOver first = handOverOnSocket(path, link); first != HandOver::NoOwner)
            return claimFrom(first);
        // None: take over under the lock, asking once more inside it, since another start may
        // have become the owner in between.
        const FileLock lock(path + u".lock"_s, QDeadlineTimer(m_options.answerTimeoutMs));
        if (!lock.locked()) {
            qCWarning(lcHost).noquote() << "cannot lock" << path + u".lock"_s
                                        << ": starting without a check for a running instance";
            return Claim::Alone;
        }
        if (const HandOver second = handOverOnSocket(path, link); second != HandOver::NoOwner)
            return claimFrom(second);
        // What is left is the socket of an instance that ended without removing it.
        QLocalServer::removeServer(path);
        auto* server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(path)) {
            m_server = server;
            connect(m_server, &QLocalServer::newConnection, this,
                    &InstanceChannel::acceptConnections);
            return Claim::Owner;
        }
        const QString why = server->errorString();
        const QAbstractSocket::SocketError error = server->serverError();
        delete server;
        if (error != QAbstractSocket::AddressInUseError) {
            qCWarning(lcHost).noquote() << "cannot listen on" << path << ":" << why;
            return Claim::Alone;
        }
    }
    qCWarning(lcHost).noquote() << path << "kept changing hands: starting without it";
    return Claim::Alone;
}

InstanceChannel::HandOver InstanceChannel::handOverOnSocket(const QString& path,
                                                            const QString& link) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(m_options.answerTimeoutMs)) {
        if (socket.error() == QLocalSocket::ServerNotFoundError ||
            socket.error() == QLocalSocket::ConnectionRefusedError)
            return HandOver::NoOwner;
        qCWarning(lcHost).noquote()
            << "cannot reach the instance socket" << path << ":" << socket.errorString();
        return HandOver::Untrusted;
    }
    const std::optional<ucred> peer = peerOf(socket.socketDescriptor());
    if (!peer || peer->uid != ::getuid()) {
        qCWarning(lcHost).noquote()
            << "the instance socket" << path << "belongs to another user: nothing handed over";
        return HandOver::Untrusted;
    }
    socket.write(kRequest.data(), kRequest.size());
    socket.write(link.toUtf8() + '\n');
    const QDeadlineTimer deadline(m_options.answerTimeoutMs);
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() < kAnswer.size() && !deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.read(kAnswer.size() - answer.size());
    }
    if (answer == kAnswer)
        return HandOver::Delivered;
    if (socket.state() == QLocalSocket::ConnectedState) {
        qCWarning(lcHost).noquote() << unanswered(peer->pid, m_options.answerTimeoutMs);
        return HandOver::Unanswered;
    }
    // Ending just now, or speaking another protocol: either way it will not come forward.
    qCWarning(lcHost).noquote()
        << u"the running TolvaneVPN (process %1) closed the instance socket without an answer"_s
               .arg(peer->pid);
    return HandOver::Untrusted;
}

void InstanceChannel::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection())
        serve(socket);
}

void InstanceChannel::serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const std::optional<ucred> peer = peerOf(socket->socketDescriptor());
    if (!peer || peer->uid != ::getuid()) {
        qCWarning(lcHost) << "refused a connection to the instance socket from uid"
                          << (peer ? qint64(peer->uid) : -1);
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A caller that says nothing in time, or too much, is dropped.
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, socket, [socket] {
        qCWarning(lcHost) << "dropped a silent connection to the instance socket";
        socket->abort();
    });
    limit->start(m_options.answerTimeoutMs);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, limit] {
        if (!limit->isActive())
            return; // answered already
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() >= kMaxMessage) {
                qCWarning(lcHost) << "dropped an over-long message on the instance socket";
                socket->abort();
            }
            return;
        }
        limit->stop();
        QByteArray line = socket->readLine(kMaxMessage);
        if (!line.endsWith('\n')) {
            qCWarning(lcHost) << "dropped an over-long message on the instance socket";
            socket->abort();
            return;
        }
        line.chop(1);
        if (!line.startsWith(kRequest)) {
            qCWarning(lcHost) << "dropped a message the instance socket does not know";
            socket->abort();
            return;
        }
        socket->write(kAnswer.data(), kAnswer.size());
        socket->disconnectFromServer();
        receive(QString::fromUtf8(line.mid(kRequest.size())));
    });
}

void InstanceChannel::receive(const QString& link) {
    Q_EMIT received(link);
}

} // namespace tolvane::host

#include "instance_channel.moc"
