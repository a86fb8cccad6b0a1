/*
 * Declares the HTTP front of the development service. handle() takes a request and a responder,
 * dispatch() splits the work between the API routes and the dev routes, and each endpoint method
 * builds its own HttpResponse. The endpoints share the account store, the VPN session store, the
 * fault settings and the recorded claims, all held as members of one Service. sessionAnswer() and
 * sessionConfig() shape the replies that carry tokens and tunnel settings.
 */
#pragma once

#include "accounts.h"
#include "faults.h"
#include "http_server.h"
#include "locations.h"
#include "options.h"
#include "peer_manager.h"
#include "vpn_sessions.h"

#include <QJsonArray>
#include <QObject>

#include <memory>

namespace devservice {

// Writes one line to standard output at once (tests and scripts read it through a pipe).
void printLine(const QString& line);

// The service API: routes requests to the stores and turns refusals into JSON errors.
class Service : public QObject {
    Q_OBJECT
public:
    Service(const Options& options, QString serverPublicKey, AddressPool pool,
            LocationCatalog* locations, std::unique_ptr<PeerManager> peers,
            QObject* parent = nullptr);

    // Replies through the responder rather than a return value; every private route method returns
    // its HttpResponse instead.
    void handle(const HttpRequest& request, const HttpResponder& responder);

private:
    HttpResponse dispatch(const HttpRequest& request);
    HttpResponse dispatchApi(const HttpRequest& request);
    HttpResponse dispatchDev(const HttpRequest& request);

    HttpResponse otpRequest(const HttpRequest& request);
    HttpResponse otpVerify(const HttpRequest& request);
    HttpResponse guest(const HttpRequest& request);
    HttpResponse refresh(const HttpRequest& request);
    HttpResponse logout(const HttpRequest& request);
    HttpResponse me(const HttpRequest& request);
    HttpResponse deleteMe(const HttpRequest& request);
    HttpResponse notifications(const HttpRequest& request);
    HttpResponse listDevices(const HttpRequest& request);
    HttpResponse registerDevice(const HttpRequest& request);
    HttpResponse removeDevice(const HttpRequest& request, const QString& deviceId);
    HttpResponse locations(const HttpRequest& request);
    HttpResponse startVpnSession(const HttpRequest& request);
    HttpResponse vpnSession(const HttpRequest& request);
    HttpResponse endVpnSession(const HttpRequest& request);
    HttpResponse claim(const HttpRequest& request);

    Session authenticate(const HttpRequest& request); // a copy: the store moves entries
    HttpResponse sessionAnswer(const Tokens& tokens, const QString& accountId,
                               const QString& deviceId);
    QJsonObject sessionConfig(const TunnelSession& session) const;
    void resetFaults();

    Options m_options;
    QString m_serverPublicKey;
    // A plain pointer, and no destructor is declared, so the Service never deletes the catalog and
    // the catalog must outlive it.
    LocationCatalog* m_locations;
    // Declared before m_vpn, so it is built before the session store and destroyed after it, while
    // VpnSessions works through a PeerManager reference.
    std::unique_ptr<PeerManager> m_peers;
    AccountStore m_accounts;
    VpnSessions m_vpn;
    Faults m_faults;
    QJsonArray m_claims;
};

} // namespace devservice
