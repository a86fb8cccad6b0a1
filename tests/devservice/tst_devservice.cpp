// Runs the real tolvane-devservice on 127.0.0.1 and talks HTTPS to it, trusting only the CA
// that it prints.

#include "support/dev_service.h"
#include "support/process.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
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
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <memory>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;
using tolvane::test::CommandResult;
using tolvane::test::devServicePath;
using tolvane::test::DevServiceProcess;
using tolvane::test::finishCommand;

namespace {

// Outcome of one call(). The status stays 0 when no HTTP answer arrived, as on a failed TLS
// handshake or the 10 s timeout. The json field is empty when the body is missing, is not valid
// JSON, or is not a JSON object. elapsedMs covers the whole round trip, and faultSwitches uses it
// to observe injected delays.
struct Answer {
    int status = 0;
    QJsonObject json;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    qint64 elapsedMs = 0;

    // The "error" field of the body, or an empty string when that field is absent or not a string,
    // so comparing it against an expected code also fails on bodies that carry no error.
    QString error() const { return json.value(u"error"_s).toString(); }
};

// Tokens, user and device taken from a sign-in answer. The device is kept as a QJsonValue rather
// than an object because deviceLimit expects the service to answer null there when no slot was
// granted.
struct SignIn {
    QString access;
    QString refresh;
    QJsonObject user;
    QJsonValue device;
};

// Fills all 32 bytes as eight 32-bit words, so leaving the array uninitialized is harmless. The
// result is the 44-character Base64 form of 32 bytes, ending in one '=' pad. vpnSessionRefusals
// builds its broken keys against exactly that shape.
QString randomKey() {
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(raw.data()), 8);
    return QString::fromLatin1(raw.toBase64());
}

// Fixed platform, name and version. The "deviceId" key is sent only when an id is given, yet
// otpSignIn still expects the answer to carry a non-empty device id.
QJsonObject deviceDescription(const QString& deviceId = {}) {
    QJsonObject d{
        {u"platform"_s, u"windows"_s}, {u"name"_s, u"test-pc"_s}, {u"appVersion"_s, u"1.0.3"_s}};
    if (!deviceId.isEmpty())
        d.insert(u"deviceId"_s, deviceId);
    return d;
}

} // namespace

// Starts one shared service in initTestCase and resets it after every test function or data row.
// Tests that need other flags start their own DevServiceProcess and point call() at it through
// Talk.
class TestDevService : public QObject {
    Q_OBJECT

private:
    // State directory of the shared service. keysAreOwnerOnlyAndCaIsReused inspects the key files
    // in it and starts a second service on the same directory.
    QTemporaryDir m_state;
    DevServiceProcess m_service;
    // Every request built by call() goes to this service's port and trusts this service's CA file.
    // Only Talk changes it.
    DevServiceProcess* m_target = &m_service; // whom call() talks to
    // One manager for all requests, so connections are pooled between calls. That pooling is why
    // tlsIsVerified clears the connection cache around its request.
    QNetworkAccessManager m_net;
    int m_emails = 0;

    // Points call() at another service for the rest of the scope.
    struct Talk {
        TestDevService* test;
        DevServiceProcess* previous;
        // std::exchange stores the old target and installs the new one in a single step. A test
        // must declare its own DevServiceProcess before the Talk. Then the Talk is destroyed
        // first, and call() points back at the shared service before the local one is destroyed
        // and before cleanup() sends its reset.
        Talk(TestDevService* t, DevServiceProcess* to)
            : test(t)
            , previous(std::exchange(t->m_target, to)) {}
        ~Talk() { test->m_target = previous; }
    };

    // Sends one request and blocks until it finishes or 10 s pass. The path may carry a query
    // string. Arguments are positional, so passing host or trustCa means spelling out every
    // argument before them, as tlsIsVerified does.
    Answer call(const QByteArray& method, const QString& path, const QJsonObject& body = {},
                const QString& token = {}, std::optional<QByteArray> raw = std::nullopt,
                const QString& host = u"127.0.0.1"_s, bool trustCa = true) {
        QNetworkRequest request(QUrl(u"https://%1:%2%3"_s.arg(host).arg(m_target->port).arg(path)));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The target's CA file is added to Qt's default configuration. When trustCa is false, only
        // the default configuration is used.
        if (trustCa)
            tls.addCaCertificates(m_target->caFile);
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        // A raw payload wins over body. An empty body sends no bytes at all, so a literal "{}" can
        // only be sent through raw, as malformedRequests does.
        const QByteArray payload =
            raw ? *raw
                : (body.isEmpty() ? QByteArray()
                                  : QJsonDocument(body).toJson(QJsonDocument::Compact));
        QElapsedTimer clock;
        clock.start();
        // The unique_ptr deletes the reply on every return, including the timeout path.
        std::unique_ptr<QNetworkReply> reply(m_net.sendCustomRequest(request, method, payload));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Both connections use the loop as context object. If the reply finishes first, the loop
        // dies at the end of call() and the pending single-shot timer is dropped with it, so it
        // cannot quit a later loop.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        Answer a;
        a.elapsedMs = clock.elapsed();
        // Not finished means the timer ended the loop. The answer then reports TimeoutError with
        // status 0 and no body.
        if (!reply->isFinished()) {
            a.networkError = QNetworkReply::TimeoutError;
            return a;
        }
        a.networkError = reply->error();
        // The attribute is invalid when no HTTP response arrived, and toInt() turns that into 0.
        // The CA-not-trusted row of tlsIsVerified relies on that 0.
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The body is read even for error statuses, because Qt delivers it for 4xx and 5xx
        // replies. That is how error() finds codes such as "unauthorized" on a 401.
        a.json = QJsonDocument::fromJson(reply->readAll()).object();
        return a;
    }

    // Never checks the status. A refused or empty answer yields empty tokens and an empty user, so
    // tests assert on the Answer first wherever failure is possible.
    SignIn accept(const Answer& a) {
        return SignIn{a.json.value(u"accessToken"_s).toString(),
                      a.json.value(u"refreshToken"_s).toString(),
                      a.json.value(u"user"_s).toObject(), a.json.value(u"device"_s)};
    }

    // Starts a guest account, optionally on a named installation. A non-200 answer is only logged,
    // and the empty SignIn is returned anyway, so the test then fails on whatever it checks next.
    SignIn guest(const QString& deviceId = {}) {
        const Answer a =
            call("POST", u"/v1/auth/guest"_s, {{u"device"_s, deviceDescription(deviceId)}});
        if (a.status != 200)
            qWarning() << "guest start answered" << a.status << a.json;
        return accept(a);
    }

    QString newEmail() { return u"user%1@example.com"_s.arg(++m_emails); }

    // Asks the service's /dev/otp endpoint for the code most recently issued to this address. The
    // address is percent-encoded first so characters with meaning in a query reach the service
    // intact. A failed lookup yields an empty string.
    QString codeFor(const QString& email) {
        QUrlQuery q;
        q.addQueryItem(u"email"_s, QString::fromLatin1(QUrl::toPercentEncoding(email)));
        return call("GET", u"/dev/otp?"_s + q.toString(QUrl::FullyEncoded))
            .json.value(u"code"_s)
            .toString();
    }

    // Runs the two-step one-time-code sign-in: request a code, fetch it through codeFor, then
    // verify it. If the request is not answered 204, an empty Answer with status 0 comes back and
    // verify is never sent. A non-empty bearer sends the verify as that signed-in user, which is
    // how a guest links to an address.
    Answer verify(const QString& email, const QString& deviceId, bool allowDeviceless = true,
                  const QString& bearer = {}) {
        if (call("POST", u"/v1/auth/otp/request"_s, {{u"email"_s, email}}).status != 204)
            return {};
        return call("POST", u"/v1/auth/otp/verify"_s,
                    {{u"email"_s, email},
                     {u"code"_s, codeFor(email)},
                     {u"device"_s, deviceDescription(deviceId)},
                     {u"allowDeviceless"_s, allowDeviceless}},
                    bearer);
    }

private Q_SLOTS:
    // The CA file must exist before any test runs, because every call() loads it to verify the
    // server.
    void initTestCase() {
        QVERIFY(m_state.isValid());
        QVERIFY2(m_service.start(m_state.path()), "the service did not report that it listens");
        QVERIFY(QFile::exists(m_service.caFile));
    }

    void cleanupTestCase() { m_service.stop(); }

    // Runs after each test function and each data row against the shared service; Talk has
    // restored the target by then. Tests rely on starting from this reset, for example
    // tooManyAccountsPerInstallation counting exactly ten guests and deviceLimit filling exactly
    // five slots.
    void cleanup() { QCOMPARE(call("POST", u"/dev/reset"_s).status, 204); }

    // The localhost row expects the server certificate to be accepted for that name as well as for
    // the address.
    void tlsIsVerified_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<bool>("answered");
        QTest::newRow("address, CA trusted") << u"127.0.0.1"_s << true << true;
        QTest::newRow("localhost, CA trusted") << u"localhost"_s << true << true;
        QTest::newRow("CA not trusted") << u"127.0.0.1"_s << false << false;
    }

    // A 401 "unauthorized" on /v1/me without a token proves the request got through TLS and was
    // answered. An untrusted CA must stop the request at the handshake, so no HTTP status ever
    // arrives.
    void tlsIsVerified() {
        QFETCH(QString, host);
        QFETCH(bool, trustCa);
        QFETCH(bool, answered);
        // A pooled connection keeps the TLS settings it was made with: start and end afresh.
        m_net.clearConnectionCache();
        const Answer a = call("GET", u"/v1/me"_s, {}, {}, std::nullopt, host, trustCa);
        m_net.clearConnectionCache();
        if (answered) {
            QCOMPARE(a.status, 401);
            QCOMPARE(a.error(), u"unauthorized"_s);
        } else {
            QCOMPARE(a.status, 0);
            QCOMPARE(a.networkError, QNetworkReply::SslHandshakeFailedError);
        }
    }

    void keysAreOwnerOnlyAndCaIsReused() {
        // Only the group and other read and write bits are masked. Owner bits and execute bits do
        // not affect this check.
        for (const char* name : {"ca.key", "server.key", "wg-server.key"}) {
            const auto perms = QFile::permissions(m_state.filePath(QString::fromLatin1(name)));
            QCOMPARE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                              QFile::WriteOther),
                     QFile::Permissions());
        }
        QFile ca(m_service.caFile);
        QVERIFY(ca.open(QIODevice::ReadOnly));
        const QByteArray before = ca.readAll();

        // A second service on the same state directory must report the same CA file with identical
        // bytes, so the CA is reused from the directory rather than made anew.
        DevServiceProcess second;
        QVERIFY(second.start(m_state.path()));
        QCOMPARE(second.caFile, m_service.caFile);
        QFile again(second.caFile);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), before);
        // The second service's fresh server certificate chains to the same CA.
        Talk talk(this, &second);
        // With trustCa left on, call() loads the second service's CA file, which is the same file,
        // so a 401 shows the new server certificate verifies against it.
        QCOMPARE(call("GET", u"/v1/me"_s).status, 401);
    }

    // A refresh must hand out two new, non-empty tokens that differ from the old ones, and the new
    // access token must work at once.
    void refreshRotatesTokens() {
        const SignIn first = guest();
        QVERIFY(!first.refresh.isEmpty());
        const Answer refreshed =
            call("POST", u"/v1/auth/refresh"_s, {{u"refreshToken"_s, first.refresh}});
        QCOMPARE(refreshed.status, 200);
        const QString access = refreshed.json.value(u"accessToken"_s).toString();
        const QString refresh = refreshed.json.value(u"refreshToken"_s).toString();
        QVERIFY(!access.isEmpty() && access != first.access);
        QVERIFY(!refresh.isEmpty() && refresh != first.refresh);
        QCOMPARE(call("GET", u"/v1/me"_s, {}, access).status, 200);

        // Replaying the first refresh token is refused.
        const Answer reused =
            call("POST", u"/v1/auth/refresh"_s, {{u"refreshToken"_s, first.refresh}});
        QCOMPARE(reused.status, 401);
        QCOMPARE(reused.error(), u"unauthorized"_s);
        // A replayed refresh token ends that sign-in altogether.
        QCOMPARE(call("POST", u"/v1/auth/refresh"_s, {{u"refreshToken"_s, refresh}}).status, 401);
        QCOMPARE(call("GET", u"/v1/me"_s, {}, access).status, 401);
    }

    // The /dev/faults switch makes current access tokens invalid without waiting for their
    // lifetime to run out.
    void expiredAccessTokenIsUnauthorized() {
        const SignIn s = guest();
        QCOMPARE(call("GET", u"/v1/me"_s, {}, s.access).status, 200);
        QCOMPARE(call("POST", u"/dev/faults"_s, {{u"expireAccessTokens"_s, true}}).status, 200);
        const Answer expired = call("GET", u"/v1/me"_s, {}, s.access);
        QCOMPARE(expired.status, 401);
        QCOMPARE(expired.error(), u"unauthorized"_s);
        // The sign-in itself survives: the refresh token repairs it.
        const Answer refreshed =
            call("POST", u"/v1/auth/refresh"_s, {{u"refreshToken"_s, s.refresh}});
        QCOMPARE(refreshed.status, 200);
        QCOMPARE(
            call("GET", u"/v1/me"_s, {}, refreshed.json.value(u"accessToken"_s).toString()).status,
            200);
    }

    // Uses its own service and directory so the one-second lifetime does not touch the shared
    // service. QTRY_COMPARE_WITH_TIMEOUT re-evaluates call() repeatedly for up to 3000 ms, and
    // each attempt blocks in call()'s own event loop.
    void accessTokenLifetimeFlag() {
        QTemporaryDir dir;
        DevServiceProcess shortLived;
        QVERIFY(shortLived.start(dir.path(), {u"--access-token-ttl"_s, u"1"_s}));
        Talk talk(this, &shortLived);
        QElapsedTimer clock;
        clock.start();
        const SignIn s = guest();
        QCOMPARE(call("GET", u"/v1/me"_s, {}, s.access).status, 200);
        // Refused once its second is over, and not before.
        QTRY_COMPARE_WITH_TIMEOUT(call("GET", u"/v1/me"_s, {}, s.access).status, 401, 3000);
        // Measured from before the guest sign-in, so a refusal in under 1000 ms fails here. The
        // elapsed milliseconds are printed as the failure message.
        QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(call("GET", u"/v1/me"_s, {}, s.access).error(), u"unauthorized"_s);
    }

    void otpSignIn() {
        const QString email = newEmail();
        QCOMPARE(call("POST", u"/v1/auth/otp/request"_s, {{u"email"_s, email}}).status, 204);
        const QString code = codeFor(email);
        // The code must be exactly six digits. It must also appear as the line "otp: <email>
        // <code>" among those the shared service has printed.
        QVERIFY(QRegularExpression(u"^\\d{6}$"_s).match(code).hasMatch());
        QVERIFY(m_service.lines().contains(u"otp: %1 %2"_s.arg(email, code)));

        // A guaranteed wrong code: "000000" unless that happens to be the real one, in which case
        // "111111". For example, a real code of 482913 gives 000000.
        const QString wrong = code == u"000000"_s ? u"111111"_s : u"000000"_s;
        QJsonObject body{{u"email"_s, email},
                         {u"code"_s, wrong},
                         {u"device"_s, deviceDescription()},
                         {u"allowDeviceless"_s, true}};
        const Answer refused = call("POST", u"/v1/auth/otp/verify"_s, body);
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.error(), u"invalid_code"_s);

        // The same code is still accepted after the wrong attempt, so a failed try does not spend
        // it.
        body[u"code"_s] = code;
        const Answer accepted = call("POST", u"/v1/auth/otp/verify"_s, body);
        QCOMPARE(accepted.status, 200);
        const SignIn s = accept(accepted);
        QCOMPARE(s.user.value(u"email"_s).toString(), email);
        // toBool(true) makes a missing field read as true, so these comparisons fail unless the
        // field is present and false. The same default is used throughout the file.
        QCOMPARE(s.user.value(u"isGuest"_s).toBool(true), false);
        QCOMPARE(accepted.json.value(u"deviceLimitReached"_s).toBool(true), false);
        QVERIFY(!s.device.toObject().value(u"id"_s).toString().isEmpty());
        // A code is good once.
        QCOMPARE(call("POST", u"/v1/auth/otp/verify"_s, body).error(), u"invalid_code"_s);
    }

    void guestLinksToEmail_data() {
        QTest::addColumn<bool>("emailTaken");
        QTest::newRow("new address: the guest account becomes it") << false;
        QTest::newRow("address with an account: the guest moves into it") << true;
    }

    // With emailTaken, an account for the address is first made on another device. Its id is what
    // the guest must end up in.
    void guestLinksToEmail() {
        QFETCH(bool, emailTaken);
        const QString email = newEmail();
        QString existingId;
        if (emailTaken)
            existingId = accept(verify(email, u"other-pc"_s)).user.value(u"id"_s).toString();

        const SignIn g = guest(u"install-1"_s);
        QVERIFY(g.user.value(u"isGuest"_s).toBool());
        // Verifying with the guest's access token as bearer links the sign-in to the guest. The
        // resulting user is no longer a guest, keeps the guest's id for a new address and takes
        // the existing id otherwise, and stays on the guest's installation id.
        const Answer linked = verify(email, u"install-1"_s, true, g.access);
        QCOMPARE(linked.status, 200);
        const SignIn s = accept(linked);
        QCOMPARE(s.user.value(u"isGuest"_s).toBool(true), false);
        QCOMPARE(s.user.value(u"email"_s).toString(), email);
        QCOMPARE(s.user.value(u"id"_s).toString(),
                 emailTaken ? existingId : g.user.value(u"id"_s).toString());
        QCOMPARE(s.device.toObject().value(u"id"_s).toString(), u"install-1"_s);
        // /v1/me must return exactly the same user object as the sign-in answer, compared field by
        // field.
        QCOMPARE(call("GET", u"/v1/me"_s, {}, s.access).json.value(u"user"_s).toObject(), s.user);
        // The guest's own refresh token is spent either way.
        QCOMPARE(call("POST", u"/v1/auth/refresh"_s, {{u"refreshToken"_s, g.refresh}}).status, 401);
    }

    // A bearer that is not a valid token gets 401 "unauthorized". The same body without a bearer
    // then succeeds, so the refused verify did not use up the code.
    void refusedGuestTokenLeavesCodeUsable() {
        const QString email = newEmail();
        QCOMPARE(call("POST", u"/v1/auth/otp/request"_s, {{u"email"_s, email}}).status, 204);
        const QJsonObject body{{u"email"_s, email},
                               {u"code"_s, codeFor(email)},
                               {u"device"_s, deviceDescription()},
                               {u"allowDeviceless"_s, true}};
        const Answer refused = call("POST", u"/v1/auth/otp/verify"_s, body, u"tva_not-a-token"_s);
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.error(), u"unauthorized"_s);
        QCOMPARE(call("POST", u"/v1/auth/otp/verify"_s, body).status, 200);
    }

    // Five devices fill the account. Each sign-in answers 200 with deviceLimitReached present and
    // false.
    void deviceLimit() {
        const QString email = newEmail();
        for (int i = 1; i <= 5; ++i) {
            const Answer a = verify(email, u"pc-%1"_s.arg(i));
            QCOMPARE(a.status, 200);
            QCOMPARE(a.json.value(u"deviceLimitReached"_s).toBool(true), false);
        }
        // Signing in again on a device that holds a slot takes no second slot.
        QCOMPARE(verify(email, u"pc-3"_s).json.value(u"deviceLimitReached"_s).toBool(true), false);

        // With allowDeviceless false, a sixth device is refused with "device_limit_reached"; only
        // the error code is checked. With it true, the sign-in succeeds without a device: the flag
        // is true and the device is null, both in the answer and in /v1/me.
        QCOMPARE(verify(email, u"pc-6"_s, false).error(), u"device_limit_reached"_s);
        const Answer sixth = verify(email, u"pc-6"_s, true);
        QCOMPARE(sixth.status, 200);
        QCOMPARE(sixth.json.value(u"deviceLimitReached"_s).toBool(), true);
        QVERIFY(sixth.json.value(u"device"_s).isNull());
        const SignIn s = accept(sixth);
        QVERIFY(call("GET", u"/v1/me"_s, {}, s.access).json.value(u"device"_s).isNull());

        // A slot request carries the device and the refresh token. While all five slots are held
        // it answers 403.
        const QJsonObject slotRequest{{u"device"_s, deviceDescription(u"pc-6"_s)},
                                      {u"refreshToken"_s, s.refresh}};
        const Answer full = call("POST", u"/v1/me/devices"_s, slotRequest, s.access);
        QCOMPARE(full.status, 403);
        QCOMPARE(full.error(), u"device_limit_reached"_s);

        // This sign-in holds no slot, so none of the five listed devices may be marked current; a
        // missing "current" field also fails through the true default.
        const QJsonArray devices =
            call("GET", u"/v1/me/devices"_s, {}, s.access).json.value(u"devices"_s).toArray();
        QCOMPARE(devices.size(), 5);
        for (const QJsonValue& d : devices)
            QCOMPARE(d.toObject().value(u"current"_s).toBool(true), false);
        // The first delete frees the slot of pc-2. Deleting it again answers "not_found".
        QCOMPARE(call("DELETE", u"/v1/me/devices/pc-2"_s, {}, s.access).status, 204);
        QCOMPARE(call("DELETE", u"/v1/me/devices/pc-2"_s, {}, s.access).error(), u"not_found"_s);

        // With a slot free, the same request now grants pc-6 and answers with new tokens, which
        // accept() reads.
        const Answer granted = call("POST", u"/v1/me/devices"_s, slotRequest, s.access);
        QCOMPARE(granted.status, 200);
        QCOMPARE(granted.json.value(u"deviceLimitReached"_s).toBool(true), false);
        const SignIn now = accept(granted);
        QCOMPARE(now.device.toObject().value(u"id"_s).toString(), u"pc-6"_s);
        QStringList listed, current;
        for (const QJsonValue& d :
             call("GET", u"/v1/me/devices"_s, {}, now.access).json.value(u"devices"_s).toArray()) {
            listed.append(d[u"id"_s].toString());
            if (d[u"current"_s].toBool())
                current.append(d[u"id"_s].toString());
        }
        // Compared as an ordered list. The remaining devices must come back in this order, with
        // pc-2 gone and only the new device marked current.
        QCOMPARE(listed, (QStringList{u"pc-1"_s, u"pc-3"_s, u"pc-4"_s, u"pc-5"_s, u"pc-6"_s}));
        QCOMPARE(current, QStringList{u"pc-6"_s});
        // The slot request rotated the tokens.
        QCOMPARE(call("POST", u"/v1/auth/refresh"_s, {{u"refreshToken"_s, s.refresh}}).status, 401);
    }

    // Starts a tunnel session for a guest, checks every configuration field, then ends it and
    // starts another.
    void vpnSessionLifecycle() {
        const SignIn s = guest();
        const QString key = randomKey();
        const Answer started = call(
            "POST", u"/v1/vpn/session"_s,
            {{u"locationId"_s, u"de-fra"_s}, {u"clientPublicKey"_s, key}, {u"adBlocks"_s, true}},
            s.access);
        QCOMPARE(started.status, 200);
        const QJsonObject c = started.json;
        QVERIFY(!c.value(u"endpointHost"_s).toString().isEmpty());
        QVERIFY(c.value(u"endpointPort"_s).toInt() > 0);
        // The server key must Base64-decode to 32 bytes.
        QCOMPARE(QByteArray::fromBase64(c.value(u"serverPublicKey"_s).toString().toLatin1()).size(),
                 32);
        const QHostAddress assigned(c.value(u"assignedIp"_s).toString());
        QVERIFY(assigned.isInSubnet(QHostAddress(u"10.66.0.0"_s), 24));
        QVERIFY(assigned != QHostAddress(u"10.66.0.1"_s) &&
                assigned != QHostAddress(u"10.66.0.0"_s));
        QVERIFY(!c.value(u"dns"_s).toArray().isEmpty());
        QVERIFY(!c.value(u"allowedIps"_s).toArray().isEmpty());
        QVERIFY(c.value(u"mtu"_s).toInt() > 0);
        QVERIFY(c.value(u"persistentKeepalive"_s).isDouble());
        QCOMPARE(c.value(u"locationId"_s).toString(), u"de-fra"_s);
        QCOMPARE(c.value(u"city"_s).toString(), u"Frankfurt"_s);
        QCOMPARE(c.value(u"countryCode"_s).toString(), u"DE"_s);
        const QDateTime connectedAt =
            QDateTime::fromString(c.value(u"connectedAt"_s).toString(), Qt::ISODateWithMs);
        QVERIFY(connectedAt.isValid());
        // The start time must parse as ISO 8601 with milliseconds and be within 30 s of now in
        // either direction.
        QVERIFY(qAbs(connectedAt.secsTo(QDateTime::currentDateTimeUtc())) < 30);

        const Answer shown = call("GET", u"/v1/vpn/session"_s, {}, s.access);
        QCOMPARE(shown.status, 200);
        QCOMPARE(shown.json.value(u"assignedIp"_s), c.value(u"assignedIp"_s));
        QCOMPARE(shown.json.value(u"connectedAt"_s), c.value(u"connectedAt"_s));
        // The dev view of peers must show exactly one peer, with the client key that was sent. Its
        // address is compared to the assigned address as a JSON value, so the type must match too.
        const QJsonArray peers = call("GET", u"/dev/peers"_s).json.value(u"peers"_s).toArray();
        QCOMPARE(peers.size(), 1);
        QCOMPARE(peers[0][u"publicKey"_s].toString(), key);
        QCOMPARE(peers[0][u"address"_s], c.value(u"assignedIp"_s));

        // After DELETE, both the session and its peer must be gone.
        QCOMPARE(call("DELETE", u"/v1/vpn/session"_s, {}, s.access).status, 204);
        const Answer gone = call("GET", u"/v1/vpn/session"_s, {}, s.access);
        QCOMPARE(gone.status, 404);
        QCOMPARE(gone.error(), u"no_session"_s);
        QVERIFY(call("GET", u"/dev/peers"_s).json.value(u"peers"_s).toArray().isEmpty());

        // Without a location the service chooses one, and the device keeps its address.
        const Answer chosen =
            call("POST", u"/v1/vpn/session"_s, {{u"clientPublicKey"_s, key}}, s.access);
        QCOMPARE(chosen.status, 200);
        QVERIFY(!chosen.json.value(u"locationId"_s).toString().isEmpty());
        QCOMPARE(chosen.json.value(u"assignedIp"_s), c.value(u"assignedIp"_s));
    }

    // One key is made per data run and shared by the rows. The location ids name cases the service
    // is expected to set up.
    void vpnSessionRefusals_data() {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString key = randomKey();
        QTest::newRow("location at capacity")
            << QJsonObject{{u"locationId"_s, u"gb-lon"_s}, {u"clientPublicKey"_s, key}} << 503
            << u"server_full"_s;
        QTest::newRow("location without servers")
            << QJsonObject{{u"locationId"_s, u"sg-sin"_s}, {u"clientPublicKey"_s, key}} << 503
            << u"no_servers_available"_s;
        QTest::newRow("unknown location")
            << QJsonObject{{u"locationId"_s, u"xx-nowhere"_s}, {u"clientPublicKey"_s, key}} << 404
            << u"unknown_location"_s;
        // 31 bytes Base64-encode to 44 characters with one '=' pad, the same length as a real
        // 32-byte key. The service must therefore decode the value to refuse it; a length check
        // would not catch it.
        QTest::newRow("key of 31 bytes")
            << QJsonObject{{u"clientPublicKey"_s,
                            QString::fromLatin1(QByteArray(31, 'k').toBase64())}}
            << 400 << u"invalid_public_key"_s;
        // Also 44 characters: the first 43 of a valid key with the final '=' replaced by a
        // newline. This is expected to fail as "invalid_request" rather than as a bad key.
        QTest::newRow("key with a line break")
            << QJsonObject{{u"clientPublicKey"_s, key.left(43) + u"\n"_s}} << 400
            << u"invalid_request"_s;
        QTest::newRow("no key") << QJsonObject{{u"locationId"_s, u"nl-ams"_s}} << 400
                                << u"invalid_request"_s;
    }

    void vpnSessionRefusals() {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        const SignIn s = guest();
        const Answer a = call("POST", u"/v1/vpn/session"_s, body, s.access);
        QCOMPARE(a.status, status);
        QCOMPARE(a.error(), error);
        // After any refusal, the guest must still have no session.
        QCOMPARE(call("GET", u"/v1/vpn/session"_s, {}, s.access).status, 404);
    }

    // Every location with servers online and a ping address must name a loopback address that
    // accepts a TCP connection within 1.5 s. At least three locations must be listed and at least
    // two must be probed.
    void locationsPingLoopback() {
        const SignIn s = guest();
        const Answer a = call("GET", u"/v1/locations"_s, {}, s.access);
        QCOMPARE(a.status, 200);
        const QJsonArray list = a.json.value(u"locations"_s).toArray();
        QVERIFY(list.size() >= 3);
        int probed = 0;
        for (const QJsonValue& v : list) {
            const QJsonObject l = v.toObject();
            QVERIFY(!l.value(u"id"_s).toString().isEmpty());
            if (l.value(u"serversOnline"_s).toInt() == 0 || !l.contains(u"pingIp"_s))
                continue;
            const QHostAddress ping(l.value(u"pingIp"_s).toString());
            QVERIFY2(ping.isLoopback(), qPrintable(l.value(u"pingIp"_s).toString()));
            QTcpSocket probe;
            probe.connectToHost(ping, quint16(l.value(u"pingPort"_s).toInt()));
            QVERIFY2(probe.waitForConnected(1500), qPrintable(l.value(u"id"_s).toString()));
            ++probed;
        }
        QVERIFY(probed >= 2);
    }

    // Each row is sent as raw bytes by POST, bypassing body encoding. A JSON array is expected to
    // count as invalid JSON, like truncated text, since the body must be an object.
    void malformedRequests_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << u"/v1/auth/otp/request"_s << QByteArray("{\"email\": ") << 400
                                  << u"invalid_json"_s;
        QTest::newRow("array body")
            << u"/v1/auth/guest"_s << QByteArray("[1,2]") << 400 << u"invalid_json"_s;
        QTest::newRow("e-mail as number")
            << u"/v1/auth/otp/request"_s << QByteArray(R"({"email": 17})") << 400
            << u"invalid_request"_s;
        QTest::newRow("not an address")
            << u"/v1/auth/otp/request"_s << QByteArray(R"({"email": "nobody"})") << 400
            << u"invalid_email"_s;
        QTest::newRow("device missing")
            << u"/v1/auth/guest"_s << QByteArray("{}") << 400 << u"invalid_request"_s;
        QTest::newRow("device not an object")
            << u"/v1/auth/guest"_s << QByteArray(R"({"device": "pc"})") << 400
            << u"invalid_request"_s;
        QTest::newRow("platform as list")
            << u"/v1/auth/guest"_s << QByteArray(R"({"device": {"platform": []}})") << 400
            << u"invalid_request"_s;
        QTest::newRow("refresh token as object")
            << u"/v1/auth/refresh"_s << QByteArray(R"({"refreshToken": {}})") << 400
            << u"invalid_request"_s;
        // 1024 × 1024 = 1,048,576 spaces must exceed the service's body limit and be refused with
        // 413.
        QTest::newRow("body over the limit")
            << u"/v1/auth/guest"_s << QByteArray(1024 * 1024, ' ') << 413 << u"request_too_large"_s;
        QTest::newRow("unknown path")
            << u"/v1/nothing"_s << QByteArray("{}") << 404 << u"not_found"_s;
    }

    void malformedRequests() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        const Answer a = call("POST", path, {}, {}, body);
        QCOMPARE(a.status, status);
        QCOMPARE(a.error(), error);
        // Still serving afterwards.
        QCOMPARE(guest().user.value(u"isGuest"_s).toBool(), true);
    }

    void faultSwitches() {
        const SignIn s = guest();
        const QJsonObject session{{u"clientPublicKey"_s, randomKey()}};
        // Arms two failures for paths starting with /v1/vpn/. The /v1/me call before them must
        // pass, and then exactly two session starts fail, so only matching requests use up the
        // count.
        QCOMPARE(call("POST", u"/dev/faults"_s,
                      {{u"fail"_s, QJsonObject{{u"count"_s, 2},
                                               {u"status"_s, 503},
                                               {u"error"_s, u"server_full"_s},
                                               {u"pathPrefix"_s, u"/v1/vpn/"_s}}}})
                     .status,
                 200);
        QCOMPARE(call("GET", u"/v1/me"_s, {}, s.access).status, 200); // other paths untouched
        for (int i = 0; i < 2; ++i) {
            const Answer a = call("POST", u"/v1/vpn/session"_s, session, s.access);
            QCOMPARE(a.status, 503);
            QCOMPARE(a.error(), u"server_full"_s);
        }
        QCOMPARE(call("POST", u"/v1/vpn/session"_s, session, s.access).status, 200);

        // A single delay of 400 ms: the first request takes at least that long and the next one
        // less.
        QCOMPARE(call("POST", u"/dev/faults"_s,
                      {{u"delay"_s, QJsonObject{{u"ms"_s, 400}, {u"count"_s, 1}}}})
                     .status,
                 200);
        QVERIFY(call("GET", u"/v1/me"_s, {}, s.access).elapsedMs >= 400);
        QVERIFY(call("GET", u"/v1/me"_s, {}, s.access).elapsedMs < 400);

        // While refuseRefresh is on, refreshing answers 401. DELETE /dev/faults clears the
        // switches, and the same refresh token then works, so the refused attempt did not spend
        // it.
        QCOMPARE(call("POST", u"/dev/faults"_s, {{u"refuseRefresh"_s, true}}).status, 200);
        const Answer refused =
            call("POST", u"/v1/auth/refresh"_s, {{u"refreshToken"_s, s.refresh}});
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.error(), u"unauthorized"_s);
        QCOMPARE(call("DELETE", u"/dev/faults"_s).status, 204);
        QCOMPARE(call("POST", u"/v1/auth/refresh"_s, {{u"refreshToken"_s, s.refresh}}).status, 200);

        // A fault status of 99 is not an HTTP status, and the fault request itself is refused with
        // 400.
        QCOMPARE(
            call("POST", u"/dev/faults"_s, {{u"fail"_s, QJsonObject{{u"status"_s, 99}}}}).status,
            400);
    }

    void signOutAndDeletion_data() {
        QTest::addColumn<bool>("deleteAccount");
        QTest::newRow("sign out") << false;
        QTest::newRow("delete the account") << true;
    }

    // Runs once for sign-out and once for account deletion. Sign-out passes the refresh token and
    // the bearer; deletion needs only the bearer. Both must end the access token, the refresh
    // token and the tunnel session started just before.
    void signOutAndDeletion() {
        QFETCH(bool, deleteAccount);
        const QString email = newEmail();
        const SignIn s = accept(verify(email, u"pc-1"_s));
        QCOMPARE(call("POST", u"/v1/vpn/session"_s, {{u"clientPublicKey"_s, randomKey()}}, s.access)
                     .status,
                 200);
        if (deleteAccount)
            QCOMPARE(call("DELETE", u"/v1/me"_s, {}, s.access).status, 204);
        else
            QCOMPARE(call("POST", u"/v1/auth/logout"_s, {{u"refreshToken"_s, s.refresh}}, s.access)
                         .status,
                     204);
        QCOMPARE(call("GET", u"/v1/me"_s, {}, s.access).status, 401);
        QCOMPARE(call("POST", u"/v1/auth/refresh"_s, {{u"refreshToken"_s, s.refresh}}).status, 401);
        // The device's tunnel session ends with it.
        QVERIFY(call("GET", u"/dev/peers"_s).json.value(u"peers"_s).toArray().isEmpty());
        // Signing in again: the same account after sign-out, a new one after deletion.
        const SignIn again = accept(verify(email, u"pc-1"_s));
        // The same address must sign in again afterwards. The ids match exactly when the account
        // was only signed out.
        QCOMPARE(again.user.value(u"id"_s) == s.user.value(u"id"_s), !deleteAccount);
    }

    // The opt-in must be stored and shown in /v1/me. A chained lookup of a missing field gives an
    // undefined value that reads false, so the comparison fails if the field is absent. A string
    // instead of a boolean is refused with 400.
    void marketingOptIn() {
        const SignIn s = guest();
        const Answer a =
            call("PUT", u"/v1/me/notifications"_s, {{u"marketingOptIn"_s, true}}, s.access);
        QCOMPARE(a.status, 200);
        QCOMPARE(
            call("GET", u"/v1/me"_s, {}, s.access).json[u"user"_s][u"marketingOptIn"_s].toBool(),
            true);
        QCOMPARE(call("PUT", u"/v1/me/notifications"_s, {{u"marketingOptIn"_s, u"yes"_s}}, s.access)
                     .status,
                 400);
    }

    // Ten guest accounts on one installation are accepted and the eleventh is refused. A sign-in
    // with a new address from that installation would make another account and gets the same
    // "too_many_accounts" error. A different installation can still start a guest.
    void tooManyAccountsPerInstallation() {
        for (int i = 0; i < 10; ++i)
            QVERIFY(!guest(u"shared-install"_s).access.isEmpty());
        const Answer refused = call("POST", u"/v1/auth/guest"_s,
                                    {{u"device"_s, deviceDescription(u"shared-install"_s)}});
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.error(), u"too_many_accounts"_s);
        QCOMPARE(verify(newEmail(), u"shared-install"_s).error(), u"too_many_accounts"_s);
        // Existing accounts still sign in from that installation.
        QVERIFY(!guest(u"other-install"_s).access.isEmpty());
    }

    // Starts a service with its own locations file and network flags, and checks that sessions
    // take each value from the location when it sets one and from the flags otherwise.
    void sessionConfigFollowsFlags() {
        QTemporaryDir dir;
        const QString locations = dir.filePath(u"locations.json"_s);
        QFile file(locations);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The "lab" location sets ping "auto" and its own endpoint. The "plain" location has no
        // country, endpoint or port, so defaults apply. The file is closed before the service
        // starts so its contents are written out.
        file.write(R"({"locations": [
            {"id": "lab", "countryCode": "NL", "city": "Lab", "serversOnline": 1, "pingIp": "auto",
             "endpointHost": "10.200.0.1", "endpointPort": 51999},
            {"id": "plain", "serversOnline": 2, "pingIp": "127.0.0.2", "pingPort": 9}]})");
        file.close();
        const QString serverKey = randomKey();
        DevServiceProcess custom;
        QVERIFY(custom.start(
            dir.path(), {u"--locations"_s, locations, u"--address-pool"_s, u"10.77.0.0/29"_s,
                         u"--endpoint-host"_s, u"10.200.0.9"_s, u"--server-public-key"_s, serverKey,
                         u"--dns"_s, u"10.77.0.1,10.77.0.9"_s, u"--allowed-ips"_s,
                         u"10.200.0.0/24"_s, u"--mtu"_s, u"1280"_s, u"--keepalive"_s, u"0"_s}));
        Talk talk(this, &custom);

        const SignIn s = guest();
        const QJsonArray list =
            call("GET", u"/v1/locations"_s, {}, s.access).json.value(u"locations"_s).toArray();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0][u"pingIp"_s].toString(), u"127.0.0.1"_s);
        QVERIFY(!list[0].toObject().contains(u"endpointHost"_s));
        QCOMPARE(list[1][u"pingIp"_s].toString(), u"127.0.0.2"_s);
        QCOMPARE(list[1][u"pingPort"_s].toInt(), 9);
        QCOMPARE(list[1][u"countryCode"_s].toString(), u"US"_s);

        // The lab endpoint comes from the file. The key, DNS, allowed IPs, MTU and keepalive come
        // from the flags. The first address of the /29 pool handed out is .2. toInt(-1) makes a
        // missing keepalive fail rather than read as 0.
        const Answer lab =
            call("POST", u"/v1/vpn/session"_s,
                 {{u"locationId"_s, u"lab"_s}, {u"clientPublicKey"_s, randomKey()}}, s.access);
        QCOMPARE(lab.status, 200);
        QCOMPARE(lab.json.value(u"endpointHost"_s).toString(), u"10.200.0.1"_s);
        QCOMPARE(lab.json.value(u"endpointPort"_s).toInt(), 51999);
        QCOMPARE(lab.json.value(u"serverPublicKey"_s).toString(), serverKey);
        QCOMPARE(lab.json.value(u"assignedIp"_s).toString(), u"10.77.0.2"_s);
        QCOMPARE(lab.json.value(u"dns"_s).toArray(), (QJsonArray{u"10.77.0.1"_s, u"10.77.0.9"_s}));
        QCOMPARE(lab.json.value(u"allowedIps"_s).toArray(), QJsonArray{u"10.200.0.0/24"_s});
        QCOMPARE(lab.json.value(u"mtu"_s).toInt(), 1280);
        QCOMPARE(lab.json.value(u"persistentKeepalive"_s).toInt(-1), 0);

        // A new guest, and so a new device, on "plain" gets the endpoint host from the flag, port
        // 51820 and the next address, .3.
        const Answer plain = call(
            "POST", u"/v1/vpn/session"_s,
            {{u"locationId"_s, u"plain"_s}, {u"clientPublicKey"_s, randomKey()}}, guest().access);
        QCOMPARE(plain.json.value(u"endpointHost"_s).toString(), u"10.200.0.9"_s);
        QCOMPARE(plain.json.value(u"endpointPort"_s).toInt(), 51820);
        QCOMPARE(plain.json.value(u"assignedIp"_s).toString(), u"10.77.0.3"_s);

        // A /29 holds five device addresses (.2 to .6); the sixth device finds none.
        QStringList handedOut;
        // Three more guests, without a location, take .4, .5 and .6 in order.
        for (int i = 0; i < 3; ++i) {
            handedOut.append(call("POST", u"/v1/vpn/session"_s,
                                  {{u"clientPublicKey"_s, randomKey()}}, guest().access)
                                 .json.value(u"assignedIp"_s)
                                 .toString());
        }
        QCOMPARE(handedOut, (QStringList{u"10.77.0.4"_s, u"10.77.0.5"_s, u"10.77.0.6"_s}));
        const Answer full = call("POST", u"/v1/vpn/session"_s,
                                 {{u"clientPublicKey"_s, randomKey()}}, guest().access);
        // The seventh session overall finds the pool empty and is refused with 503 "server_full".
        QCOMPARE(full.status, 503);
        QCOMPARE(full.error(), u"server_full"_s);
    }

    void badFlagsStopTheStart_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::newRow("device limit 0") << QStringList{u"--device-limit"_s, u"0"_s};
        QTest::newRow("pool too small") << QStringList{u"--address-pool"_s, u"10.66.0.0/31"_s};
        QTest::newRow("pool not IPv4") << QStringList{u"--address-pool"_s, u"fd00::/64"_s};
        QTest::newRow("short server key") << QStringList{u"--server-public-key"_s, u"AAAA"_s};
        QTest::newRow("DNS not an address") << QStringList{u"--dns"_s, u"resolver.example"_s};
        QTest::newRow("missing locations file")
            << QStringList{u"--locations"_s, u"/nonexistent/locations.json"_s};
        QTest::newRow("listen without address") << QStringList{u"--listen"_s, u"nowhere:80"_s};
    }

    // Runs the binary directly, not through DevServiceProcess, because the start is expected to
    // fail. Each row must end within 5000 ms with exit code 2, never print "listening:", and write
    // something to its error output.
    void badFlagsStopTheStart() {
        QFETCH(QStringList, flags);
        QTemporaryDir dir;
        QProcess process;
        process.start(devServicePath(),
                      QStringList{u"--port"_s, u"0"_s, u"--state-dir"_s, dir.path()} + flags);
        const CommandResult r = finishCommand(process, {}, 5000);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 2);
        QVERIFY(!r.output.contains("listening:"));
        QVERIFY(!r.errors.isEmpty());
    }

    void attributionClaim_data() {
        QTest::addColumn<QString>("clickId");
        QTest::addColumn<int>("status");
        QTest::newRow("lower-case UUID") << u"0f8fad5b-d9cb-469f-a165-70867728950e"_s << 200;
        QTest::newRow("not a UUID") << u"click-1"_s << 400;
    }

    // The claim is sent without a token. Only an accepted claim may show up in the dev list, so a
    // refused one leaves it empty.
    void attributionClaim() {
        QFETCH(QString, clickId);
        QFETCH(int, status);
        const Answer a = call("POST", u"/v1/attribution/claim"_s,
                              {{u"click_id"_s, clickId}, {u"method"_s, u"universal_link"_s}});
        QCOMPARE(a.status, status);
        const QJsonArray claims = call("GET", u"/dev/claims"_s).json.value(u"claims"_s).toArray();
        QCOMPARE(claims.size(), status == 200 ? 1 : 0);
    }
};

// Runs the test object under a QCoreApplication, which call()'s event loops and the network access
// need.
QTEST_GUILESS_MAIN(TestDevService)
#include "tst_devservice.moc"
