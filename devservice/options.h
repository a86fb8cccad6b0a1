#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace devservice {

// Everything the command line decides; parsed once in main().
struct Options {
    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 port = 8443;
    QString stateDir;
    QStringList extraNames; // extra subjectAltName entries (DNS names or IP addresses)

    int accessTokenTtlSeconds = 900;
    int otpTtlSeconds = 600;
    int deviceLimit = 5;
    int accountsPerDevice = 10; // 0: no limit
    QString locationsFile;

    QString endpointHost = QStringLiteral("127.0.0.1");
    quint16 endpointPort = 51820;
    QString serverPublicKey; // empty: the key kept in the state directory
    QString addressPool = QStringLiteral("10.66.0.0/24");
    QStringList dns; // empty: the pool's server address
    QStringList allowedIps{QStringLiteral("0.0.0.0/0"), QStringLiteral("::/0")};
    int mtu = 1380;
    int persistentKeepalive = 25;
    QString wgInterface;      // empty: peers are only recorded
    quint16 wgListenPort = 0; // 0: the endpoint port

    qint64 maxBodyBytes = 64 * 1024;
    int delayMs = 0;
    bool refuseRefresh = false;
    bool devEndpoints = true;
    bool quiet = false;
};

// Parses argv; on a bad value prints the reason to stderr and returns nothing.
// --help and --version exit the process.
std::optional<Options> parseOptions(const QStringList& arguments);

QString defaultStateDir();

} // namespace devservice
