/*
 * Answers every HTTPS request of the service API. handle may hold a /v1/ request back by an
 * injected delay and logs each answer; dispatch sends /dev/ paths to dispatchDev and /v1/ paths to
 * dispatchApi, which finds the handler in a path and method table. Handlers read the body through
 * the json_input helpers, authenticate the bearer and work on shared state: m_accounts for
 * accounts, devices and sign-ins, m_vpn for tunnel sessions whose peers go through m_peers,
 * m_locations for the location list, m_claims and m_faults. Refusals leave a handler as an
 * ApiError, which dispatch turns into a JSON error answer.
 */
#include "service.h"

#include "json_input.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <exception>

using namespace Qt::StringLiterals;

namespace devservice {

// Flushed after each line so a process reading stdout through a pipe, where stdio buffers fully,
// sees lines such as "listening:" and "otp:" straight away.
void printLine(const QString& line) {
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

namespace {

// The path only, for the operator's output: queries and bodies may carry addresses or tokens.
QString printablePath(const HttpRequest& request) {
    // Capped at 200 characters, and control characters become '?', so a request path cannot break
    // a log line in two.
    QString path = request.path.left(200);
    for (QChar& c : path) {
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    return path;
}

HttpResponse jsonAnswer(const QJsonObject& body, int status = 200) {
    return HttpResponse::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// ApiError{404, "not_found", "no such endpoint"} becomes status 404 with
// {"error":"not_found","message":"no such endpoint"}; an empty message, as in internal_error,
// leaves the "message" key out.
HttpResponse errorAnswer(const ApiError& e) {
    QJsonObject body{{u"error"_s, e.code}};
    if (!e.message.isEmpty())
        body.insert(u"message"_s, e.message);
    return jsonAnswer(body, e.status);
}

void validateEmail(const QString& email) {
    static const QRegularExpression form(u"^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"_s);
    if (email.size() > 254 || !form.match(email).hasMatch())
        fail(400, u"invalid_email"_s, u"not an e-mail address"_s);
}

DeviceDescription parseDevice(const QJsonObject& body) {
    // A "device" object is required, with "platform" up to 32 characters; "name", "appVersion" and
    // "deviceId" are optional, and a given deviceId must match idForm.
    static const QRegularExpression idForm(u"^[A-Za-z0-9._:-]{1,64}$"_s);
    const QJsonObject o = requireObject(body, u"device"_s);
    DeviceDescription d;
    d.platform = requireText(o, u"platform"_s, 32);
    d.name = optionalText(o, u"name"_s, 128);
    d.appVersion = optionalText(o, u"appVersion"_s, 64);
    d.deviceId = optionalText(o, u"deviceId"_s, 64);
    if (d.deviceId && !idForm.match(*d.deviceId).hasMatch())
        badRequest(u"\"deviceId\" has characters outside A-Z a-z 0-9 . _ : -"_s);
    return d;
}

// Strict decoding aborts on any character outside the alphabet, and 44 characters plus 32 decoded
// bytes are both required; the raw bytes are returned because PeerManager takes raw keys.
QByteArray parsePublicKey(const QString& text) {
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (text.size() != 44 || !decoded || decoded.decoded.size() != 32)
        fail(400, u"invalid_public_key"_s,
             u"\"clientPublicKey\" must be the Base64 form of 32 bytes"_s);
    return decoded.decoded;
}

QJsonArray textList(const QStringList& list) {
    QJsonArray out;
    for (const QString& s : list)
        out.append(s);
    return out;
}

} // namespace

Service::Service(const Options& options, QString serverPublicKey, AddressPool pool,
                 LocationCatalog* locations, std::unique_ptr<PeerManager> peers, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_serverPublicKey(std::move(serverPublicKey))
    , m_locations(locations)
    , m_peers(std::move(peers))
    , m_accounts(AccountLimits{options.accessTokenTtlSeconds, options.otpTtlSeconds,
                               options.deviceLimit, options.accountsPerDevice})
    , m_vpn(*m_peers, std::move(pool)) {
    // Removing a device, directly or with its account, also releases that device's tunnel session
    // in m_vpn.
    m_accounts.onDeviceRemoved = [this](const QString& accountId, const QString& deviceId) {
        m_vpn.releaseDevice(accountId, deviceId);
    };
    // Starts with the fault settings the command line asked for.
    resetFaults();
}

// Clears the injected faults and then puts back --delay-ms and --refuse-refresh, so /dev/reset
// keeps those; DELETE /dev/faults only clears, and drops them too.
void Service::resetFaults() {
    m_faults.clear();
    m_faults.delayMs = m_options.delayMs;
    m_faults.refuseRefresh = m_options.refuseRefresh;
}

void Service::handle(const HttpRequest& request, const HttpResponder& responder) {
    QElapsedTimer clock;
    clock.start();
    // Captures the clock and the responder by value so it can run later from the timer; the logged
    // time includes any injected delay.
    const auto finish = [this, clock, responder](const HttpRequest& r) {
        const HttpResponse response = dispatch(r);
        if (!m_options.quiet) {
            std::fprintf(stderr, "%s %s -> %d (%lld ms)\n", r.method.left(16).constData(),
                         qPrintable(printablePath(r)), response.status, qint64(clock.elapsed()));
        }
        responder.respond(response);
    };
    // Only /v1/ requests are delayed; /dev/ requests answer at once, so a test can change faults
    // without waiting for them.
    const int delay = request.path.startsWith(u"/v1/"_s) ? m_faults.takeDelay(request.path) : 0;
    if (delay > 0)
        QTimer::singleShot(delay, this, [finish, request] { finish(request); });
    else
        finish(request);
}

HttpResponse Service::dispatch(const HttpRequest& request) {
    try {
        // With the dev endpoints off, a /dev/ path falls through to the 404 below.
        if (request.path.startsWith(u"/dev/"_s) && m_options.devEndpoints)
            return dispatchDev(request);
        if (request.path.startsWith(u"/v1/"_s)) {
            // Injected failures are checked before routing, so they answer instead of the real
            // handler.
            if (auto injected = m_faults.takeFailure(request.method, request.path))
                return errorAnswer(*injected);
            return dispatchApi(request);
        }
        fail(404, u"not_found"_s, u"no such endpoint"_s);
    } catch (const ApiError& e) {
        return errorAnswer(e);
    } catch (const std::exception& e) {
        // A fault of the service itself: the client gets a 500, the operator the reason.
        std::fprintf(stderr, "tolvane-devservice: %s %s failed: %s\n",
                     request.method.left(16).constData(), qPrintable(printablePath(request)),
                     e.what());
        return errorAnswer(ApiError{500, u"internal_error"_s, {}});
    }
}

HttpResponse Service::dispatchApi(const HttpRequest& r) {
    using Handler = HttpResponse (Service::*)(const HttpRequest&);
    struct Route {
        const char* path;
        const char* method;
        Handler handler;
    };
    // Paths are matched exactly, so a trailing slash or a query string in the path makes no match.
    static const Route routes[] = {
        {"/v1/auth/otp/request", "POST", &Service::otpRequest},
        {"/v1/auth/otp/verify", "POST", &Service::otpVerify},
        {"/v1/auth/guest", "POST", &Service::guest},
        {"/v1/auth/refresh", "POST", &Service::refresh},
        {"/v1/auth/logout", "POST", &Service::logout},
        {"/v1/me", "GET", &Service::me},
        {"/v1/me", "DELETE", &Service::deleteMe},
        {"/v1/me/notifications", "PUT", &Service::notifications},
        {"/v1/me/devices", "GET", &Service::listDevices},
        {"/v1/me/devices", "POST", &Service::registerDevice},
        {"/v1/locations", "GET", &Service::locations},
        {"/v1/vpn/session", "POST", &Service::startVpnSession},
        {"/v1/vpn/session", "GET", &Service::vpnSession},
        {"/v1/vpn/session", "DELETE", &Service::endVpnSession},
        {"/v1/attribution/claim", "POST", &Service::claim},
    };
    // Tells 405 from 404: PUT /v1/me finds the path but no method and gets 405, while GET
    // /v1/nothing gets 404.
    bool pathKnown = false;
    for (const Route& route : routes) {
        if (r.path != QLatin1StringView(route.path))
            continue;
        pathKnown = true;
        if (r.method == route.method)
            return (this->*route.handler)(r);
    }
    static const QString devicePrefix = u"/v1/me/devices/"_s;
    // "/v1/me/devices/abc" gives id "abc": DELETE removes it and any other method gets 405.
    // "/v1/me/devices/a/b" contains a slash and gets 404, and "/v1/me/devices/" is too short for
    // this branch.
    if (r.path.startsWith(devicePrefix) && r.path.size() > devicePrefix.size()) {
        const QString id = r.path.mid(devicePrefix.size());
        if (!id.contains(u'/')) {
            if (r.method == "DELETE")
                return removeDevice(r, id);
            pathKnown = true;
        }
    }
    if (pathKnown)
        fail(405, u"method_not_allowed"_s, u"method not allowed on this path"_s);
    fail(404, u"not_found"_s, u"no such endpoint"_s);
}

Session Service::authenticate(const HttpRequest& r) {
    return m_accounts.authenticate(r.header("authorization"));
}

// deviceLimitReached is true exactly when there is no device to report, either because deviceId is
// empty or because it names no device of the account; a missing account is a 500.
HttpResponse Service::sessionAnswer(const Tokens& tokens, const QString& accountId,
                                    const QString& deviceId) {
    const Account* account = m_accounts.account(accountId);
    if (!account)
        fail(500, u"internal_error"_s);
    const Device* device = deviceId.isEmpty() ? nullptr : m_accounts.device(accountId, deviceId);
    return jsonAnswer(QJsonObject{
        {u"accessToken"_s, tokens.accessToken},
        {u"refreshToken"_s, tokens.refreshToken},
        {u"tokenType"_s, u"Bearer"_s},
        {u"expiresIn"_s, m_accounts.accessTokenTtl()},
        {u"user"_s, m_accounts.userJson(*account)},
        {u"device"_s,
         device ? QJsonValue(m_accounts.deviceJson(*device, true)) : QJsonValue(QJsonValue::Null)},
        {u"deviceLimitReached"_s, device == nullptr},
    });
}

HttpResponse Service::otpRequest(const HttpRequest& r) {
    const QJsonObject body = bodyObject(r.body);
    const QString email = requireText(body, u"email"_s, 254).trimmed();
    validateEmail(email);
    // The address is printed in lower case, matching what GET /dev/otp returns.
    const QString code = m_accounts.issueCode(email);
    // How a development service delivers mail: on its own output.
    printLine(u"otp: %1 %2"_s.arg(email.toLower(), code));
    return HttpResponse::empty();
}

HttpResponse Service::otpVerify(const HttpRequest& r) {
    const QJsonObject body = bodyObject(r.body);
    const QString email = requireText(body, u"email"_s, 254).trimmed();
    const QString code = requireText(body, u"code"_s, 32);
    const DeviceDescription device = parseDevice(body);
    const bool allowDeviceless = optionalBool(body, u"allowDeviceless"_s).value_or(false);
    validateEmail(email);

    // A bearer token means a guest attaches an address. The token is checked before the code,
    // so a refused token (401 unauthorized) leaves the code usable for the plain retry.
    std::optional<Session> linking;
    // A bearer that belongs to a registered account rather than a guest is accepted but ignored,
    // and the request proceeds as an ordinary sign-in.
    if (!r.header("authorization").isEmpty()) {
        const Session s = authenticate(r);
        const Account* a = m_accounts.account(s.accountId);
        if (a && a->guest)
            linking = s;
    }

    // All refusals come before consumeCode, so a device_limit_reached or an account quota refusal
    // leaves the code usable. The quota check applies only when a new account would be created.
    const Account* existing = m_accounts.accountByEmail(email);
    const QString existingId = existing ? existing->id : QString();
    if (existing && !allowDeviceless && !m_accounts.canAttach(existingId, device))
        fail(403, u"device_limit_reached"_s, u"the account holds its maximum number of devices"_s);
    if (!existing && !linking)
        m_accounts.checkAccountQuota(device);
    m_accounts.consumeCode(email, code);

    // Three cases: a guest token with an unknown address turns the guest into that account; a
    // guest token with a known address signs into the existing account and deletes the guest; no
    // guest token signs into the existing account or a new one.
    if (linking && existingId.isEmpty()) {
        // The guest account becomes the e-mail account, keeping its device and sign-in.
        m_accounts.makeRegistered(linking->accountId, email);
        const Tokens tokens = m_accounts.rotate(*m_accounts.session(linking->id));
        return sessionAnswer(tokens, linking->accountId, linking->deviceId);
    }
    QString accountId = existingId;
    if (accountId.isEmpty())
        accountId = m_accounts.createAccount(email, device).id;
    // When attachDevice yields nothing, deviceId stays empty and the answer carries device null
    // with deviceLimitReached true.
    const QString deviceId =
        m_accounts.attachDevice(accountId, device, allowDeviceless).value_or(QString());
    const Tokens tokens = m_accounts.openSession(accountId, deviceId);
    if (linking) {
        // The address already has an account: the guest moves into it and the guest
        // account goes away.
        m_accounts.deleteAccount(linking->accountId);
    }
    return sessionAnswer(tokens, accountId, deviceId);
}

HttpResponse Service::guest(const HttpRequest& r) {
    const QJsonObject body = bodyObject(r.body);
    const DeviceDescription device = parseDevice(body);
    const QString accountId = m_accounts.createAccount(QString(), device).id;
    const QString deviceId = m_accounts.attachDevice(accountId, device, false).value_or(QString());
    const Tokens tokens = m_accounts.openSession(accountId, deviceId);
    return sessionAnswer(tokens, accountId, deviceId);
}

HttpResponse Service::refresh(const HttpRequest& r) {
    const QJsonObject body = bodyObject(r.body);
    const QString token = requireText(body, u"refreshToken"_s, 512);
    // Checked after the body is read, so a malformed body still gets 400 rather than the injected
    // 401.
    if (m_faults.refuseRefresh)
        fail(401, u"unauthorized"_s, u"refresh refused"_s);
    const Tokens tokens = m_accounts.refresh(token);
    return jsonAnswer(QJsonObject{
        {u"accessToken"_s, tokens.accessToken},
        {u"refreshToken"_s, tokens.refreshToken},
        {u"tokenType"_s, u"Bearer"_s},
        {u"expiresIn"_s, m_accounts.accessTokenTtl()},
    });
}

HttpResponse Service::logout(const HttpRequest& r) {
    const QJsonObject body = bodyObject(r.body);
    const auto refreshToken = optionalText(body, u"refreshToken"_s, 512);
    QStringList sessions;
    // Collects up to two sign-ins, one by refresh token and one by bearer, without duplicates; 401
    // comes only when neither names a session.
    if (refreshToken) {
        if (const auto id = m_accounts.sessionOfRefreshToken(*refreshToken))
            sessions.append(*id);
    }
    if (!r.header("authorization").isEmpty()) {
        try {
            const Session s = authenticate(r);
            if (!sessions.contains(s.id))
                sessions.append(s.id);
        } catch (const ApiError&) {
            // An expired access token does not stop a sign-out by refresh token.
        }
    }
    if (sessions.isEmpty())
        fail(401, u"unauthorized"_s, u"nothing to sign out"_s);
    for (const QString& id : std::as_const(sessions))
        m_accounts.endSession(id);
    return HttpResponse::empty();
}

HttpResponse Service::me(const HttpRequest& r) {
    const Session s = authenticate(r);
    const Account* account = m_accounts.account(s.accountId);
    // A deviceless sign-in reports device null.
    const Device* device =
        s.deviceId.isEmpty() ? nullptr : m_accounts.device(s.accountId, s.deviceId);
    return jsonAnswer(QJsonObject{
        {u"user"_s, m_accounts.userJson(*account)},
        {u"device"_s,
         device ? QJsonValue(m_accounts.deviceJson(*device, true)) : QJsonValue(QJsonValue::Null)},
    });
}

HttpResponse Service::deleteMe(const HttpRequest& r) {
    const Session s = authenticate(r);
    m_accounts.deleteAccount(s.accountId);
    return HttpResponse::empty();
}

HttpResponse Service::notifications(const HttpRequest& r) {
    const Session s = authenticate(r);
    const QJsonObject body = bodyObject(r.body);
    const bool optIn = requireBool(body, u"marketingOptIn"_s);
    Account* account = m_accounts.account(s.accountId);
    account->marketingOptIn = optIn;
    return jsonAnswer(QJsonObject{{u"user"_s, m_accounts.userJson(*account)}});
}

HttpResponse Service::listDevices(const HttpRequest& r) {
    const Session s = authenticate(r);
    QJsonArray list;
    for (const Device* d : m_accounts.devices(s.accountId))
        list.append(m_accounts.deviceJson(*d, d->id == s.deviceId));
    return jsonAnswer(QJsonObject{{u"devices"_s, list}});
}

HttpResponse Service::registerDevice(const HttpRequest& r) {
    const Session s = authenticate(r);
    const QJsonObject body = bodyObject(r.body);
    const DeviceDescription device = parseDevice(body);
    // Only checks the field's type and length; the value is not used.
    optionalText(body, u"refreshToken"_s, 512); // form only: the bearer names the session
    QString deviceId = s.deviceId;
    // A device is attached and bound to the sign-in only when it has none, or when its device has
    // been removed; otherwise the existing one is kept.
    if (deviceId.isEmpty() || !m_accounts.device(s.accountId, deviceId)) {
        deviceId = *m_accounts.attachDevice(s.accountId, device, false);
        m_accounts.bindDevice(*m_accounts.session(s.id), deviceId);
    }
    // Tokens are rotated in both cases, and the new pair comes back in the answer.
    const Tokens tokens = m_accounts.rotate(*m_accounts.session(s.id));
    return sessionAnswer(tokens, s.accountId, deviceId);
}

HttpResponse Service::removeDevice(const HttpRequest& r, const QString& deviceId) {
    const Session s = authenticate(r);
    if (!m_accounts.removeDevice(s.accountId, deviceId))
        fail(404, u"not_found"_s, u"no such device in this account"_s);
    return HttpResponse::empty();
}

HttpResponse Service::locations(const HttpRequest& r) {
    // A sign-in is required even though the session itself is not used.
    authenticate(r);
    return jsonAnswer(QJsonObject{{u"locations"_s, m_locations->toJson()}});
}

HttpResponse Service::startVpnSession(const HttpRequest& r) {
    const Session s = authenticate(r);
    const QJsonObject body = bodyObject(r.body);
    const auto locationId = optionalText(body, u"locationId"_s, 64);
    const QByteArray publicKey = parsePublicKey(requireText(body, u"clientPublicKey"_s, 64));
    // These fields are checked for type and length only; their values are not used.
    for (const QString& key : {u"hardwareId"_s, u"deviceCheckToken"_s, u"playIntegrityToken"_s})
        optionalText(body, key, 8192);
    optionalBool(body, u"adBlocks"_s);
    if (s.deviceId.isEmpty())
        fail(403, u"device_not_registered"_s, u"this sign-in holds no device slot"_s);

    // With an explicit id, unknown gives 404, then no servers online and then full each give 503;
    // a location both down and full reports no_servers_available. Without an id, pick chooses, and
    // 503 follows when it finds none.
    const Location* location = nullptr;
    if (locationId) {
        location = m_locations->find(*locationId);
        if (!location)
            fail(404, u"unknown_location"_s, u"no such location"_s);
        if (location->serversOnline <= 0)
            fail(503, u"no_servers_available"_s, u"no server of this location is up"_s);
        if (location->atCapacity)
            fail(503, u"server_full"_s, u"this location is full"_s);
    } else {
        location = m_locations->pick();
        if (!location)
            fail(503, u"no_servers_available"_s, u"no location can take a session"_s);
    }
    const TunnelSession& session = m_vpn.start(s.accountId, s.deviceId, publicKey, location->id);
    return jsonAnswer(sessionConfig(session));
}

// Global options first, then the location's own endpoint host and port override them. For a
// location with id "x" and city "Y", serverId is "x-1" and serverName "Y 1". If the location id is
// no longer found, the location fields are left out.
QJsonObject Service::sessionConfig(const TunnelSession& session) const {
    QJsonObject o{
        {u"endpointHost"_s, m_options.endpointHost},
        {u"endpointPort"_s, m_options.endpointPort},
        {u"serverPublicKey"_s, m_serverPublicKey},
        {u"assignedIp"_s, session.address.toString()},
        {u"dns"_s, textList(m_options.dns)},
        {u"allowedIps"_s, textList(m_options.allowedIps)},
        {u"persistentKeepalive"_s, m_options.persistentKeepalive},
        {u"mtu"_s, m_options.mtu},
        {u"connectedAt"_s, isoTime(session.connectedAt)},
    };
    if (const Location* l = m_locations->find(session.locationId)) {
        if (l->endpointHost)
            o.insert(u"endpointHost"_s, *l->endpointHost);
        if (l->endpointPort)
            o.insert(u"endpointPort"_s, *l->endpointPort);
        o.insert(u"locationId"_s, l->id);
        o.insert(u"countryCode"_s, l->countryCode);
        o.insert(u"countryName"_s, l->countryName);
        o.insert(u"city"_s, l->city);
        o.insert(u"serverId"_s, l->id + u"-1"_s);
        o.insert(u"serverName"_s, l->city + u" 1"_s);
    }
    return o;
}

HttpResponse Service::vpnSession(const HttpRequest& r) {
    const Session s = authenticate(r);
    // A deviceless sign-in never has a tunnel session and gets 404.
    const TunnelSession* session =
        s.deviceId.isEmpty() ? nullptr : m_vpn.find(s.accountId, s.deviceId);
    if (!session)
        fail(404, u"no_session"_s, u"this device has no tunnel session"_s);
    return jsonAnswer(sessionConfig(*session));
}

HttpResponse Service::endVpnSession(const HttpRequest& r) {
    const Session s = authenticate(r);
    // Returns an empty answer whether or not a session was there to end.
    if (!s.deviceId.isEmpty())
        m_vpn.end(s.accountId, s.deviceId);
    return HttpResponse::empty();
}

HttpResponse Service::claim(const HttpRequest& r) {
    // Lower case only: the same UUID written with capitals is refused.
    static const QRegularExpression uuid(
        u"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_s);
    const QJsonObject body = bodyObject(r.body);
    const QString clickId = requireText(body, u"click_id"_s, 64);
    const QString method = requireText(body, u"method"_s, 32);
    if (!uuid.match(clickId).hasMatch())
        fail(400, u"invalid_click_id"_s, u"\"click_id\" must be a lower-case UUID"_s);
    QJsonObject record{{u"click_id"_s, clickId},
                       {u"method"_s, method},
                       {u"at"_s, isoTime(QDateTime::currentDateTimeUtc())}};
    // Claims do not need a sign-in; a valid bearer only adds who claimed.
    if (!r.header("authorization").isEmpty()) {
        try {
            record.insert(u"userId"_s, authenticate(r).accountId);
        } catch (const ApiError&) {
            // A stale bearer does not stop a claim: it is recorded without a user.
        }
    }
    // Kept in memory for GET /dev/claims until /dev/reset.
    m_claims.append(record);
    return jsonAnswer(QJsonObject{{u"claimed"_s, true}});
}

HttpResponse Service::dispatchDev(const HttpRequest& r) {
    const QString& path = r.path;
    if (path == u"/dev/otp"_s && r.method == "GET") {
        // FullyDecoded turns "%40" back into '@' before the lookup.
        const QString email = r.query.queryItemValue(u"email"_s, QUrl::FullyDecoded).trimmed();
        const auto code = m_accounts.pendingCode(email);
        if (!code)
            fail(404, u"no_code"_s, u"no pending code for this address"_s);
        return jsonAnswer(QJsonObject{{u"email"_s, email.toLower()}, {u"code"_s, *code}});
    }
    if (path == u"/dev/faults"_s && r.method == "GET")
        return jsonAnswer(m_faults.toJson());
    if (path == u"/dev/faults"_s && r.method == "POST") {
        // When apply answers true, expireAccessTokens is also called on the account store.
        if (m_faults.apply(bodyObject(r.body)))
            m_accounts.expireAccessTokens();
        return jsonAnswer(m_faults.toJson());
    }
    if (path == u"/dev/faults"_s && r.method == "DELETE") {
        m_faults.clear();
        return HttpResponse::empty();
    }
    if (path == u"/dev/reset"_s && r.method == "POST") {
        // Clears tunnel sessions, accounts and claims, and puts faults back to the command-line
        // values.
        m_vpn.clear();
        m_accounts.clear();
        m_claims = {};
        resetFaults();
        return HttpResponse::empty();
    }
    if (path == u"/dev/sessions"_s && r.method == "GET") {
        QJsonArray list;
        for (const TunnelSession& s : m_vpn.all()) {
            list.append(QJsonObject{{u"accountId"_s, s.accountId},
                                    {u"deviceId"_s, s.deviceId},
                                    {u"publicKey"_s, QString::fromLatin1(s.publicKey.toBase64())},
                                    {u"assignedIp"_s, s.address.toString()},
                                    {u"locationId"_s, s.locationId},
                                    {u"connectedAt"_s, isoTime(s.connectedAt)}});
        }
        return jsonAnswer(QJsonObject{{u"sessions"_s, list}});
    }
    if (path == u"/dev/peers"_s && r.method == "GET") {
        // An empty optional means the peer manager could not read its peers, which becomes 503
        // rather than an empty list.
        const auto peers = m_peers->peers();
        if (!peers)
            fail(503, u"server_unavailable"_s, u"the WireGuard server did not answer"_s);
        QJsonArray list;
        for (const auto& p : *peers) {
            list.append(QJsonObject{{u"publicKey"_s, QString::fromLatin1(p.publicKey.toBase64())},
                                    {u"address"_s, p.address.toString()}});
        }
        return jsonAnswer(QJsonObject{{u"peers"_s, list}});
    }
    if (path == u"/dev/claims"_s && r.method == "GET")
        return jsonAnswer(QJsonObject{{u"claims"_s, m_claims}});
    fail(404, u"not_found"_s, u"no such endpoint"_s);
}

} // namespace devservice
