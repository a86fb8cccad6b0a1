/*
 * Drives a userspace WireGuard device. It runs wireguard-go and ip as child processes to make,
 * address and delete the interface, and speaks the text configuration protocol over the device's
 * Unix socket through Uapi. create() checks the name, refuses an interface or socket already in
 * use, starts wireguard-go, sets the private key and port, then adds the address and brings the
 * link up. WireGuardPeerManager uses the same socket to add, remove and list peers. Buffers that
 * may carry key material are wiped with OPENSSL_cleanse before they are dropped.
 */
#include "wireguard_interface.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// One deadline for a whole socket exchange, not for each wait.
constexpr int uapiTimeoutMs = 3000;
// Applies separately to starting a tool and to waiting for it to finish.
constexpr int toolTimeoutMs = 10000;

// Wipes the bytes in place before clearing, so the key does not linger in freed memory.
void clear(QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// Closes the descriptor on every return path of exchange(); it cannot be copied, so the descriptor
// is never closed twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Falls back to the usual system directories because sbin is often missing from PATH.
QString findTool(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s});
    return path;
}

struct ToolResult {
    bool ok = false;
    QString output;
};

// Runs a tool with an argument vector; no shell ever sees the arguments.
ToolResult runTool(const QString& name, const QStringList& arguments) {
    ToolResult result;
    const QString program = findTool(name);
    if (program.isEmpty()) {
        result.output = name + u" is not installed"_s;
        return result;
    }
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // wireguard-go keeps the daemon's output on /dev/null only while no log level is asked for,
    // and must daemonise so that it outlives this call.
    environment.remove(u"LOG_LEVEL"_s);
    environment.remove(u"WG_PROCESS_FOREGROUND"_s);
    process.setProcessEnvironment(environment);
    // Merged channels let one readAll() gather both the error text and the normal output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The child reads from the null device, so a tool can never sit waiting for input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(toolTimeoutMs)) {
        result.output = process.errorString();
        return result;
    }
    // A stuck tool is killed and reaped for up to 2 seconds before the call gives up.
    if (!process.waitForFinished(toolTimeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        result.output = u"did not finish in time"_s;
        return result;
    }
    // Output is trimmed and cut to 500 characters, since it only ends up in error messages.
    result.output = QString::fromLocal8Bit(process.readAll()).trimmed().left(500);
    // Success needs both a normal exit and status 0; a crash with status 0 still fails.
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return result;
}

// The socket protocol takes keys as hex, so 32 raw bytes become 64 lowercase characters.
QByteArray hexKey(const QByteArray& raw) {
    return raw.toHex();
}

} // namespace

// --- Uapi --------------------------------------------------------------------------------------

Uapi::Uapi(QString socketPath)
    : m_path(std::move(socketPath)) {}

std::optional<QByteArray> Uapi::exchange(const QByteArray& request, QString& error) const {
    const QByteArray path = QFile::encodeName(m_path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero; the zeroed address supplies it after the
    // memcpy.
    if (size_t(path.size()) >= sizeof(address.sun_path)) {
        error = u"socket path too long"_s;
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = u"cannot reach %1: %2"_s.arg(m_path, errnoText());
        return std::nullopt;
    }

    QElapsedTimer clock;
    clock.start();
    // Every wait draws on the same clock. With 2500 ms already spent, the next poll waits at most
    // 500 ms, and once 3000 ms have passed it fails at once.
    const auto waitFor = [&](short events) {
        pollfd p{fd.get(), events, 0};
        const qint64 left = uapiTimeoutMs - clock.elapsed();
        return left > 0 && ::poll(&p, 1, int(left)) == 1;
    };
    for (qsizetype sent = 0; sent < request.size();) {
        if (!waitFor(POLLOUT)) {
            error = u"%1 did not take the request in time"_s.arg(m_path);
            return std::nullopt;
        }
        const ssize_t n = ::send(fd.get(), request.constData() + sent,
                                 size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            error = u"writing to %1: %2"_s.arg(m_path, errnoText());
            return std::nullopt;
        }
        // A send interrupted by EINTR or EAGAIN counts as zero bytes and is retried after the next
        // wait.
        sent += qMax<ssize_t>(n, 0);
    }
    // An answer ends with "errno=N" and a blank line.
    QByteArray answer;
    char buffer[4096];
    while (!(answer.endsWith("\n\n") && answer.contains("errno="))) {
        if (!waitFor(POLLIN)) {
            error = u"%1 did not answer in time"_s.arg(m_path);
            clear(answer);
            return std::nullopt;
        }
        const ssize_t n = ::recv(fd.get(), buffer, sizeof(buffer), 0);
        // A closed connection ends the read with whatever arrived; set() then reports that no
        // errno came.
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            error = u"reading from %1: %2"_s.arg(m_path, errnoText());
            clear(answer);
            return std::nullopt;
        }
        answer.append(buffer, n);
    }
    // The buffer may have held a get answer, which includes the private key.
    OPENSSL_cleanse(buffer, sizeof(buffer));
    return answer;
}

// A set request is "set=1", the given lines, and a blank line that ends it.
std::optional<int> Uapi::set(const QByteArray& lines, QString& error) const {
    QByteArray request = "set=1\n" + lines + '\n';
    auto answer = exchange(request, error);
    clear(request);
    if (!answer)
        return std::nullopt;
    // The errno line may come anywhere in the answer as long as it starts a line.
    static const QRegularExpression errnoLine(u"(?:^|\\n)errno=(-?\\d+)\\n"_s);
    const auto match = errnoLine.match(QString::fromLatin1(*answer));
    if (!match.hasMatch()) {
        error = u"%1 gave no errno"_s.arg(m_path);
        return std::nullopt;
    }
    // Zero means the device took the settings; a negative value is an errno, as create() checks
    // with -EADDRINUSE.
    return match.captured(1).toInt();
}

// On success this returns the key=value lines without the errno trailer.
std::optional<QByteArray> Uapi::get(QString& error) const {
    auto answer = exchange("get=1\n\n", error);
    if (!answer)
        return std::nullopt;
    const qsizetype errnoAt = answer->lastIndexOf("errno=");
    // The last errno line decides, and only "errno=0" counts as success.
    if (errnoAt < 0 || !answer->mid(errnoAt).startsWith("errno=0\n")) {
        error = u"%1 refused get"_s.arg(m_path);
        clear(*answer);
        return std::nullopt;
    }
    answer->truncate(errnoAt);
    return answer;
}

QString uapiSocketPath(const QString& interfaceName) {
    return u"/var/run/wireguard/"_s + interfaceName + u".sock"_s;
}

// Allows 1 to 15 characters from a small set, and rejects the names "." and "..".
bool isValidInterfaceName(const QString& name) {
    static const QRegularExpression form(u"^[A-Za-z0-9_=+.-]{1,15}$"_s);
    return form.match(name).hasMatch() && name != u"."_s && name != u".."_s;
}

// --- WireGuardInterface -------------------------------------------------------------------------

WireGuardInterface::WireGuardInterface(QString name)
    : m_name(std::move(name)) {}

WireGuardInterface::~WireGuardInterface() {
    remove();
}

std::unique_ptr<WireGuardInterface>
WireGuardInterface::create(const Settings& settings, QByteArray& privateKey, QString& error) {
    // Wipes the caller's key on every return, whether create() succeeds or fails.
    struct Cleared {
        QByteArray& key;
        ~Cleared() { clear(key); }
    } keyGuard{privateKey};

    if (!isValidInterfaceName(settings.name)) {
        error = u"not a usable interface name: %1"_s.arg(settings.name);
        return nullptr;
    }
    if (privateKey.size() != 32) {
        error = u"the WireGuard private key is not 32 bytes"_s;
        return nullptr;
    }
    const Uapi uapi(uapiSocketPath(settings.name));
    // An empty set only tells whether something answers on the socket.
    if (QString ignored; QFileInfo::exists(uapi.socketPath()) && uapi.set({}, ignored)) {
        // Someone else's interface: never take it over or delete it.
        error = u"a WireGuard interface named %1 is already running"_s.arg(settings.name);
        return nullptr;
    }

    // Only an interface made here may be deleted again on a failure below.
    if (runTool(u"ip"_s, {u"link"_s, u"show"_s, u"dev"_s, settings.name}).ok) {
        error = u"a network interface named %1 already exists"_s.arg(settings.name);
        return nullptr;
    }

    // wireguard-go puts itself in the background once its socket is listening.
    const ToolResult started = runTool(u"wireguard-go"_s, {settings.name});
    if (!started.ok) {
        error = u"wireguard-go %1 failed: %2"_s.arg(settings.name, started.output);
        // It may have made the device before failing.
        runTool(u"ip"_s, {u"link"_s, u"del"_s, u"dev"_s, settings.name});
        return nullptr;
    }
    // From here on, every early return destroys made, and its destructor calls remove().
    std::unique_ptr<WireGuardInterface> made(new WireGuardInterface(settings.name));

    // Appended piece by piece into one buffer, so no temporary copy of the key is left over.
    QByteArray hex = hexKey(privateKey);
    QByteArray lines;
    lines.reserve(128);
    // Builds "private_key=<hex>", "listen_port=<port>" and "replace_peers=true" as three lines, so
    // peers left from before are dropped.
    lines.append("private_key=").append(hex).append("\nlisten_port=");
    lines.append(QByteArray::number(settings.listenPort)).append("\nreplace_peers=true\n");
    clear(hex);
    const auto status = uapi.set(lines, error);
    clear(lines);
    if (!status)
        return nullptr;
    // Adds a hint about the UDP port when the status is -EADDRINUSE; any other code is shown as a
    // number only.
    if (*status != 0) {
        error = u"wireguard-go refused its configuration (errno %1)%2"_s.arg(*status).arg(
            *status == -EADDRINUSE ? u": UDP port %1 is in use"_s.arg(settings.listenPort)
                                   : QString());
        return nullptr;
    }

    const QString cidr =
        settings.address.toString() + u'/' + QString::number(settings.prefixLength);
    const QList<QStringList> steps = {
        {u"address"_s, u"add"_s, cidr, u"dev"_s, settings.name},
        {u"link"_s, u"set"_s, u"dev"_s, settings.name, u"up"_s},
    };
    // The address is added before the link comes up, and the first failing step stops the loop.
    for (const QStringList& step : steps) {
        const ToolResult r = runTool(u"ip"_s, step);
        if (!r.ok) {
            error = u"ip %1 failed: %2"_s.arg(step.join(u' '), r.output);
            return nullptr;
        }
    }
    return made;
}

// m_present is cleared first, so a later call, such as the destructor after an explicit remove(),
// does nothing.
void WireGuardInterface::remove() {
    if (!m_present)
        return;
    m_present = false;
    const ToolResult r = runTool(u"ip"_s, {u"link"_s, u"del"_s, u"dev"_s, m_name});
    if (!r.ok)
        std::fprintf(stderr, "tolvane-devservice: deleting %s: %s\n", qPrintable(m_name),
                     qPrintable(r.output));
    // wireguard-go removes its socket on the way out; callers may start a new one right after.
    QElapsedTimer clock;
    clock.start();
    // Polls every 10 ms for up to 3 seconds for the socket to go, and then returns whether or not
    // it did.
    while (QFileInfo::exists(socketPath()) && clock.elapsed() < 3000)
        QThread::msleep(10);
}

// --- WireGuardPeerManager -----------------------------------------------------------------------

WireGuardPeerManager::WireGuardPeerManager(QString socketPath)
    : m_uapi(std::move(socketPath)) {}

// Refuses keys that are not 32 bytes and addresses that are not IPv4 before any socket call.
bool WireGuardPeerManager::addPeer(const QByteArray& publicKey, const QHostAddress& address) {
    if (publicKey.size() != 32 || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const QByteArray lines =
        "public_key=" + hexKey(publicKey) +
        "\nreplace_allowed_ips=true\nallowed_ip=" + address.toString().toLatin1() + "/32\n";
    QString error;
    const auto status = m_uapi.set(lines, error);
    if (status && *status == 0)
        return true;
    std::fprintf(stderr, "tolvane-devservice: adding a peer failed: %s\n",
                 qPrintable(status ? u"errno %1"_s.arg(*status) : error));
    return false;
}

// Failures are only logged, so callers go on as if the peer were gone.
void WireGuardPeerManager::removePeer(const QByteArray& publicKey) {
    if (publicKey.size() != 32)
        return;
    QString error;
    const auto status = m_uapi.set("public_key=" + hexKey(publicKey) + "\nremove=true\n", error);
    if (!status || *status != 0)
        std::fprintf(stderr, "tolvane-devservice: removing a peer failed: %s\n",
                     qPrintable(status ? u"errno %1"_s.arg(*status) : error));
}

std::optional<QList<PeerManager::Peer>> WireGuardPeerManager::peers() const {
    QString error;
    auto answer = m_uapi.get(error);
    if (!answer) {
        std::fprintf(stderr, "tolvane-devservice: listing peers failed: %s\n", qPrintable(error));
        return std::nullopt;
    }
    QList<Peer> out;
    // Views into the answer, not copies: it holds the device's private key.
    const QByteArrayView text(*answer);
    // Lines before the first public_key, such as the device's private_key and listen_port, match
    // neither branch and are skipped.
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(start, end - start);
        start = end + 1;
        if (line.startsWith("public_key=")) {
            // Offset 11 is the length of "public_key=", and likewise of "allowed_ip=" below.
            out.append(Peer{QByteArray::fromHex(line.sliced(11).toByteArray()), QHostAddress()});
        } else if (line.startsWith("allowed_ip=") && !out.isEmpty() &&
                   out.last().address.isNull()) {
            out.last().address =
                QHostAddress::parseSubnet(QString::fromLatin1(line.sliced(11))).first;
        }
    }
    // The device's own private key came along in the answer.
    clear(*answer);
    return out;
}

} // namespace devservice
