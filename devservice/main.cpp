// tolvane-devservice: the service API's development stand-in. See README.md.

#include "dev_ca.h"
#include "http_server.h"
#include "locations.h"
#include "options.h"
#include "peer_manager.h"
#include "service.h"
#include "stop_signals.h"
#include "vpn_sessions.h"
#include "wireguard_interface.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace devservice;

namespace {

int complain(int code, const QString& text) {
    std::fprintf(stderr, "tolvane-devservice: %s\n", qPrintable(text));
    return code;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"tolvane-devservice"_s);
    QCoreApplication::setApplicationVersion(u"1.0"_s);

    auto options = parseOptions(QCoreApplication::arguments());
    if (!options)
        return 2;

    const auto pool = AddressPool::parse(options->addressPool);
    if (!pool)
        return complain(2,
                        u"--address-pool wants an IPv4 prefix from /8 to /30, e.g. 10.66.0.0/24"_s);
    // The tunnel's resolver is the server's own tunnel address unless told otherwise.
    if (options->dns.isEmpty())
        options->dns = QStringList{pool->gateway().toString()};

    QString error;
    auto* locations = new LocationCatalog(&app);
    const bool loaded = options->locationsFile.isEmpty()
                            ? locations->loadDefault(error)
                            : locations->loadFile(options->locationsFile, error);
    if (!loaded)
        return complain(2, error);

    const auto credentials =
        prepareCredentials(options->stateDir, options->listenAddress, options->extraNames, error);
    if (!credentials)
        return complain(1, error);

    QString serverKey = options->serverPublicKey;
    QByteArray privateKey; // only for --wg-interface; cleared once handed over
    if (serverKey.isEmpty()) {
        const auto generated = loadOrCreateWireGuardKey(
            options->stateDir, error, options->wgInterface.isEmpty() ? nullptr : &privateKey);
        if (!generated)
            return complain(1, error);
        serverKey = *generated;
    }

    // From here on a stop signal ends the event loop, so the interface below is deleted.
    quitOnStopSignals(app);
    std::unique_ptr<WireGuardInterface> wireguard;
    std::unique_ptr<PeerManager> peers;
    if (options->wgInterface.isEmpty()) {
        peers = std::make_unique<RecordingPeerManager>();
    } else {
        WireGuardInterface::Settings settings;
        settings.name = options->wgInterface;
        settings.listenPort = options->wgListenPort;
        settings.address = pool->gateway();
        settings.prefixLength = pool->prefixLength();
        wireguard = WireGuardInterface::create(settings, privateKey, error);
        if (!wireguard)
            return complain(1, error);
        peers = std::make_unique<WireGuardPeerManager>(wireguard->socketPath());
    }

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(
        {QSslCertificate(credentials->certificatePem), QSslCertificate(credentials->caPem)});
    tls.setPrivateKey(QSslKey(credentials->keyPem, QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    if (tls.privateKey().isNull() || tls.localCertificate().isNull())
        return complain(1, u"Qt could not load the server certificate"_s);

    auto* service = new Service(*options, serverKey, *pool, locations, std::move(peers), &app);
    HttpLimits limits;
    limits.maxBodyBytes = options->maxBodyBytes;
    auto* server = new HttpServer(
        tls, limits,
        [service](const HttpRequest& request, const HttpResponder& responder) {
            service->handle(request, responder);
        },
        &app);
    if (!server->listen(options->listenAddress, options->port)) {
        return complain(1,
                        u"cannot listen on %1 port %2: %3"_s.arg(options->listenAddress.toString())
                            .arg(options->port)
                            .arg(server->errorString()));
    }

    const QHostAddress address = options->listenAddress;
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u"[%1]"_s.arg(address.toString())
                             : address.toString();
    printLine(u"ca-file: %1"_s.arg(credentials->caFile));
    printLine(u"server-public-key: %1"_s.arg(serverKey));
    if (wireguard) {
        printLine(
            u"wg-interface: %1 %2/%3 udp %4"_s.arg(wireguard->name(), pool->gateway().toString())
                .arg(pool->prefixLength())
                .arg(options->wgListenPort));
    }
    printLine(u"listening: https://%1:%2"_s.arg(host).arg(server->serverPort()));
    const int status = app.exec();
    // Stop answering before the interface goes, so no session outlives its peer.
    delete server;
    delete service;
    return status;
}
