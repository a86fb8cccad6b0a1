// A small command-line companion for the tunnel tests and the benchmark. Run inside a network
// namespace (ip netns exec NS tolvane_tunnel_probe MODE ...):
//   client           config text on stdin up to a line "END"; brings the tunnel up through the
//                    registered plug-in, prints "stage S NS" for every stream event (NS: wall
//                    clock in nanoseconds), "started" or
//                    "failed CODE MESSAGE", then obeys "start", "stop", "query", "counters",
//                    "quit" lines on stdin
//   up               config on stdin up to "END"; start, print "started" or "failed ...", exit
//   down             stop, exit
//   query            print the stage query's answer, exit
//   serve PORT       accept TCP connections and answer each with "pong\n"
//   connect HOST PORT MS   one TCP exchange with a "serve" peer; exit 0 on success
//   probe HOST PORT MS     retry "connect" until it succeeds; print "ok NS" (CLOCK_MONOTONIC)
#include "core/vpn/wireguard_plugin.h"
#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

void tolvane_register_wireguard_tunnel(tolvane::platform::PluginRegistry& registry);

using namespace Qt::StringLiterals;

namespace {

qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void say(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

QString readConfigFromStdin() {
    QString text;
    std::string line;
    while (std::getline(std::cin, line) && line != "END")
        text += QString::fromStdString(line) + u'\n';
    return text;
}

// An IPv4 or IPv6 address and port; false when `host` is neither.
bool socketAddress(const char* host, int port, sockaddr_storage& storage, socklen_t& length) {
    storage = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(quint16(port));
        length = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(quint16(port));
        length = sizeof *v6;
        return true;
    }
    return false;
}

// One TCP exchange: connect within the time left, read "pong".
bool exchange(const char* host, int port, int timeoutMs) {
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (!socketAddress(host, port, address, addressLength))
        return false;
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), addressLength) == 0 ||
        errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (::poll(&p, 1, timeoutMs) == 1 &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            pollfd r{fd, POLLIN, 0};
            char buffer[8] = {};
            if (::poll(&r, 1, timeoutMs) == 1 && ::recv(fd, buffer, 5, 0) == 5)
                ok = std::memcmp(buffer, "pong\n", 5) == 0;
        }
    }
    ::close(fd);
    return ok;
}

// "pong" to every TCP connection, on every IPv4 and IPv6 address of the namespace.
int serve(int port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    const int zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(quint16(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        say(u"failed listen"_s);
        return 1;
    }
    say(u"listening"_s);
    for (;;) {
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        [[maybe_unused]] const auto sent = ::send(client, "pong\n", 5, MSG_NOSIGNAL);
        ::close(client);
    }
}

// A resolver that answers anything: each UDP query comes back as its answer (the header's
// response bit set), on every address of the namespace.
int serveDns(int port) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int zero = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(quint16(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        say(u"failed listen"_s);
        return 1;
    }
    say(u"listening"_s);
    for (;;) {
        char query[512];
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t length =
            ::recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 12)
            continue;
        query[2] = char(query[2] | 0x80);
        ::sendto(fd, query, size_t(length), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}

// One DNS query over UDP (an A record of a test name); true when its answer comes in time.
bool askDns(const char* host, int port, int timeoutMs) {
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (!socketAddress(host, port, address, addressLength))
        return false;
    const int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    static const char query[] = "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                                "\x07tolvane\x04test\x00\x00\x01\x00\x01";
    bool ok = false;
    if (fd >= 0 && ::sendto(fd, query, sizeof query - 1, 0, reinterpret_cast<sockaddr*>(&address),
                            addressLength) > 0) {
        pollfd p{fd, POLLIN, 0};
        char answer[512];
        ok = ::poll(&p, 1, timeoutMs) == 1 && ::recv(fd, answer, sizeof answer, 0) >= 12 &&
             answer[0] == '\x12' && answer[1] == '\x34' && (answer[2] & 0x80) != 0;
    }
    if (fd >= 0)
        ::close(fd);
    return ok;
}

QString describe(const std::exception& error) {
    if (const auto* platform = dynamic_cast<const tolvane::platform::PlatformError*>(&error))
        return platform->code() + u' ' + platform->message();
    return u"error "_s + QString::fromUtf8(error.what());
}

const QString serviceName = u"TolvaneVPN"_s;
const QString bundle = u"com.tolvanevpn.app.wgtunnel"_s;

QCoro::Task<bool> startTunnel(tolvane::WireGuardPlugin& plugin, QString config) {
    try {
        co_await plugin.start(u"server"_s, config, bundle);
        say(u"started"_s);
        co_return true;
    } catch (const std::exception& error) {
        say(u"failed "_s + describe(error));
        co_return false;
    }
}

QCoro::Task<void> command(tolvane::WireGuardPlugin& plugin, QString line, QString config) {
    if (line == u"start"_s) {
        co_await startTunnel(plugin, config);
    } else if (line == u"stop"_s) {
        co_await plugin.stop();
        say(u"stopped"_s);
    } else if (line == u"query"_s) {
        say(u"query "_s + tolvane::tunnelStageText(co_await plugin.stageQuery()));
    } else if (line == u"counters"_s) {
        const auto counters = co_await plugin.trafficCounters();
        say(counters ? u"counters %1 %2"_s.arg(counters->received).arg(counters->sent)
                     : u"counters none"_s);
    } else if (line == u"quit"_s) {
        QCoreApplication::exit(0);
    }
}

QCoro::Task<void> run(QString mode) {
    auto& registry = tolvane::platform::PluginRegistry::global();
    tolvane_register_wireguard_tunnel(registry);
    auto& plugin = tolvane::WireGuardPlugin::instance();
    int exitCode = 0;
    try {
        QString config;
        if (mode == u"client"_s || mode == u"up"_s)
            config = readConfigFromStdin();
        if (mode == u"client"_s) {
            QObject::connect(&plugin, &tolvane::WireGuardPlugin::stageChanged, &plugin,
                             [](tolvane::TunnelStage stage) {
                                 timespec now{};
                                 clock_gettime(CLOCK_REALTIME, &now);
                                 say(u"stage %1 %2"_s.arg(tolvane::tunnelStageText(stage))
                                         .arg(qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec));
                             });
        }
        co_await plugin.initialize(serviceName, serviceName);
        if (mode == u"client"_s) {
            co_await startTunnel(plugin, config);
            auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &plugin);
            QObject::connect(input, &QSocketNotifier::activated, &plugin, [&plugin, config, input] {
                char buffer[256];
                const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (length <= 0) {
                    input->setEnabled(false);
                    QCoreApplication::exit(0);
                    return;
                }
                for (const QString& line :
                     QString::fromLatin1(buffer, length).split(u'\n', Qt::SkipEmptyParts))
                    command(plugin, line.trimmed(), config);
            });
            co_return;
        }
        if (mode == u"up"_s)
            exitCode = co_await startTunnel(plugin, config) ? 0 : 1;
        else if (mode == u"down"_s)
            co_await plugin.stop();
        else if (mode == u"query"_s)
            say(tolvane::tunnelStageText(co_await plugin.stageQuery()));
    } catch (const std::exception& error) {
        say(u"failed "_s + describe(error));
        exitCode = 1;
    }
    QCoreApplication::exit(exitCode);
}

} // namespace

// Called by the name resolvectl (a link to this program): a stand-in that notes its arguments in
// TOLVANE_RECORD_CALLS and does nothing else.
int standIn(int argc, char** argv) {
    const char* record = std::getenv("TOLVANE_RECORD_CALLS");
    if (!record)
        return 1;
    QFile file(QString::fromLocal8Bit(record));
    if (!file.open(QIODevice::Append))
        return 1;
    QByteArray line = "resolvectl";
    for (int i = 1; i < argc; ++i)
        line += ' ' + QByteArray(argv[i]);
    file.write(line + '\n');
    return 0;
}

int main(int argc, char** argv) {
    if (QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() == u"resolvectl"_s)
        return standIn(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "serve") == 0)
        return serve(std::atoi(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "serve-dns") == 0)
        return serveDns(std::atoi(argv[2]));
    if (argc >= 5 && std::strcmp(argv[1], "dns") == 0)
        return askDns(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
    if (argc >= 5 && std::strcmp(argv[1], "connect") == 0)
        return exchange(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
    if (argc >= 5 && std::strcmp(argv[1], "probe") == 0) {
        const qint64 deadline = monotonicNs() + qint64(std::atoi(argv[4])) * 1'000'000;
        while (monotonicNs() < deadline) {
            if (exchange(argv[2], std::atoi(argv[3]), 100)) {
                say(u"ok %1"_s.arg(monotonicNs()));
                return 0;
            }
            ::usleep(2000);
        }
        say(u"timeout"_s);
        return 1;
    }
    if (argc < 2) {
        std::cerr << "usage: tolvane_tunnel_probe "
                     "client|up|down|query|serve|serve-dns|connect|dns|probe"
                  << std::endl;
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString mode = QString::fromLatin1(argv[1]);
    // Started from the running loop, so a quick finish can end it.
    QTimer::singleShot(0, &app, [mode] { run(mode); });
    return app.exec();
}
