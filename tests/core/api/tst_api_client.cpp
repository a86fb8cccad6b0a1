#include "core/api/api_client.h"
#include "core/api/config.h"
#include "core/api/trust.h"
#include "core/storage/secure_store.h"
#include "support/await.h"
#include "support/blackhole_listener.h"
#include "support/fake_secure_storage.h"
#include "support/https_test_server.h"
#include "support/local_service.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kUnauthorized = u"unauthorized"_s;

template <class T>
std::optional<ApiException> failureOf(QCoro::Task<T> task) {
    try {
        test::await(std::move(task));
    } catch (const ApiException& e) {
        return e;
    }
    return std::nullopt;
}

std::optional<QString> storedAccessToken() {
    return test::await(SecureStore::instance().accessToken());
}

std::optional<QString> storedRefreshToken() {
    return test::await(SecureStore::instance().refreshToken());
}

HttpResponse tokensAnswer(const QString& access, const QString& refresh) {
    return HttpResponse::json(
        200, QJsonObject{{u"accessToken"_s, access}, {u"refreshToken"_s, refresh}});
}

} // namespace

class ApiClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void exceptionTextForm();
    void configurationFromEnvironment_data();
    void configurationFromEnvironment();
    void embeddedRootsMatchPublishedFingerprints_data();
    void embeddedRootsMatchPublishedFingerprints();

    void bearerAndMarkers_data();
    void bearerAndMarkers();
    void answerShapes_data();
    void answerShapes();
    void errorAnswers_data();
    void errorAnswers();
    void nonHttpFailureIsUnknownError();

    void simultaneousUnauthorizedShareOneRefresh();
    void repeatedUnauthorizedIsFinal();
    void authPathsAreNeverRepaired_data();
    void authPathsAreNeverRepaired();
    void missingRefreshTokenExpiresSession();
    void failedRefreshEndsSession_data();
    void failedRefreshEndsSession();

    void serverThatNeverAcceptsTimesOut();
    void slowAnswerAfterConnectLimitSucceeds();
    void rejectedCertificates_data();
    void rejectedCertificates();
    void plainHttpIsRefused();

private:
    std::unique_ptr<ApiClient> makeClient(std::chrono::milliseconds limit = kApiConnectTimeout,
                                          QUrl baseUrl = {});
    void storeTokens(const QString& access, const QString& refresh);

    LocalService m_service;
    HttpsTestServer* m_server = nullptr;
    int m_sessionExpired = 0;
};

void ApiClientTest::initTestCase() {
    // Nothing of the user's own configuration or keyring is touched.
    QVERIFY(m_service.setUp());
    m_server = &m_service.server();
}

void ApiClientTest::init() {
    FakeSecureStorage::install();
    m_server->clearRoutes();
    m_server->clearRequests();
    m_sessionExpired = 0;
}

std::unique_ptr<ApiClient> ApiClientTest::makeClient(std::chrono::milliseconds limit,
                                                     QUrl baseUrl) {
    auto client = std::make_unique<ApiClient>(SecureStore::instance(),
                                              baseUrl.isEmpty() ? m_server->baseUrl() : baseUrl,
                                              limit, m_service.caFile());
    client->onSessionExpired = [this] { ++m_sessionExpired; };
    return client;
}

void ApiClientTest::storeTokens(const QString& access, const QString& refresh) {
    test::await(SecureStore::instance().saveTokens(access, refresh));
}

void ApiClientTest::exceptionTextForm() {
    const ApiException e(401, kUnauthorized);
    QCOMPARE(e.toString(), u"ApiException(401, unauthorized)"_s);
    QCOMPARE(QByteArray(e.what()), QByteArray("ApiException(401, unauthorized)"));
    QCOMPARE(ApiException(0, u"network_error"_s).toString(), u"ApiException(0, network_error)"_s);
}

void ApiClientTest::configurationFromEnvironment_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("api default") << QByteArray("TOLVANE_API_BASE_URL") << QString()
                                 << QString::fromUtf8(TOLVANE_DEFAULT_API_BASE_URL);
    QTest::newRow("api override, trailing slash dropped")
        << QByteArray("TOLVANE_API_BASE_URL") << u"https://127.0.0.1:8443/"_s
        << u"https://127.0.0.1:8443"_s;
    QTest::newRow("web default") << QByteArray("TOLVANE_WEB_ORIGIN") << QString()
                                 << QString::fromUtf8(TOLVANE_DEFAULT_WEB_ORIGIN);
    QTest::newRow("web override") << QByteArray("TOLVANE_WEB_ORIGIN") << u"https://localhost:9443"_s
                                  << u"https://localhost:9443"_s;
    QTest::newRow("extra CA unset")
        << QByteArray("TOLVANE_EXTRA_CA_FILE") << QString() << QString();
    QTest::newRow("extra CA") << QByteArray("TOLVANE_EXTRA_CA_FILE") << u"/tmp/ca.pem"_s
                              << u"/tmp/ca.pem"_s;
}

void ApiClientTest::configurationFromEnvironment() {
    QFETCH(QByteArray, variable);
    QFETCH(QString, value);
    QFETCH(QString, expected);

    const QByteArray saved = qgetenv(variable.constData());
    if (value.isNull())
        qunsetenv(variable.constData());
    else
        qputenv(variable.constData(), value.toUtf8());
    QString actual;
    if (variable == "TOLVANE_API_BASE_URL")
        actual = apiBaseUrl().toString();
    else if (variable == "TOLVANE_WEB_ORIGIN")
        actual = webOrigin().toString();
    else
        actual = extraCaFile();
    if (saved.isNull())
        qunsetenv(variable.constData());
    else
        qputenv(variable.constData(), saved);
    QCOMPARE(actual, expected);
}

void ApiClientTest::embeddedRootsMatchPublishedFingerprints_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("commonName");
    QTest::addColumn<QByteArray>("sha256");

    QTest::newRow("ISRG Root X1")
        << u"isrgrootx1.pem"_s << u"ISRG Root X1"_s
        << QByteArray("96BCEC06264976F37460779ACF28C5A7CFE8A3C0AAE11A8FFCEE05C0BDDF08C6");
    QTest::newRow("ISRG Root X2")
        << u"isrg-root-x2.pem"_s << u"ISRG Root X2"_s
        << QByteArray("69729B8E15A86EFC177A57AFB7171DFC64ADD28C2FCA8CF1507E34453CCB1470");
    QTest::newRow("Root YE")
        << u"root-ye.pem"_s << u"Root YE"_s
        << QByteArray("E14FFCAD5B0025731006CAA43A121A22D8E9700F4FB9CF852F02A708AA5D5666");
    QTest::newRow("Root YR")
        << u"root-yr.pem"_s << u"Root YR"_s
        << QByteArray("E57B7E6F150C419102E8D5C055729FF967B9D1A829BF00CEC89CA604EBF4A86F");
}

void ApiClientTest::embeddedRootsMatchPublishedFingerprints() {
    QFETCH(QString, fileName);
    QFETCH(QString, commonName);
    QFETCH(QByteArray, sha256);

    QCOMPARE(embeddedRootSources().size(), std::size_t(4));
    QCOMPARE(embeddedRootCertificates().size(), qsizetype(4));
    const EmbeddedRoot* found = nullptr;
    for (const EmbeddedRoot& root : embeddedRootSources()) {
        if (QString::fromUtf8(root.fileName) == fileName)
            found = &root;
    }
    QVERIFY(found);
    const QList<QSslCertificate> parsed = QSslCertificate::fromData(QByteArray(found->pem));
    QCOMPARE(parsed.size(), qsizetype(1));
    QCOMPARE(parsed.first().digest(QCryptographicHash::Sha256).toHex().toUpper(), sha256);
    QCOMPARE(parsed.first().subjectInfo(QSslCertificate::CommonName).value(0), commonName);
    QVERIFY(parsed.first().isSelfSigned());
    // Part of what the client trusts.
    QVERIFY(AddedRoots({}).certificates().contains(parsed.first()));
}

void ApiClientTest::bearerAndMarkers_data() {
    QTest::addColumn<bool>("noAuth");
    QTest::addColumn<bool>("tokenStored");
    QTest::addColumn<QByteArray>("expectedAuthorization"); // null: no header

    QTest::newRow("bearer from the store") << false << true << QByteArray("Bearer access-1");
    QTest::newRow("noAuth sends none although stored") << true << true << QByteArray();
    QTest::newRow("no token, no header") << false << false << QByteArray();
}

void ApiClientTest::bearerAndMarkers() {
    QFETCH(bool, noAuth);
    QFETCH(bool, tokenStored);
    QFETCH(QByteArray, expectedAuthorization);

    if (tokenStored)
        storeTokens(u"access-1"_s, u"refresh-1"_s);
    m_server->route("POST", u"/v1/auth/otp/request"_s,
                    [](const HttpRequest&) { return HttpResponse::json(200, QJsonObject{}); });
    auto client = makeClient();
    const QJsonObject body{{u"email"_s, u"a@example.org"_s}};
    test::await(client->postJson(u"/v1/auth/otp/request"_s, body, noAuth));

    const auto requests = m_server->requestsTo("POST", u"/v1/auth/otp/request"_s);
    QCOMPARE(requests.size(), qsizetype(1));
    const HttpRequest& r = requests.first();
    QCOMPARE(r.hasHeader("Authorization"), !expectedAuthorization.isNull());
    QCOMPARE(r.header("Authorization"), expectedAuthorization);
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(r.json(), body);
    // The private markers never reach the wire.
    for (const auto& [name, value] : r.headers) {
        QVERIFY2(!name.contains("noAuth") && !name.contains("retried"), name.constData());
        QVERIFY(!value.contains("noAuth"));
    }
}

void ApiClientTest::answerShapes_data() {
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QString>("expectedError"); // null: success

    const QJsonObject obj{{u"id"_s, u"u1"_s}, {u"n"_s, 3}};
    const QByteArray objText = R"({"id":"u1","n":3})";
    const QByteArray json = "application/json; charset=utf-8";

    QTest::newRow("get object") << QByteArray("GET") << 200 << objText << json << obj << QString();
    QTest::newRow("get 204 empty")
        << QByteArray("GET") << 204 << QByteArray() << QByteArray() << QJsonObject() << QString();
    QTest::newRow("get array fails") << QByteArray("GET") << 200 << QByteArray("[1,2]") << json
                                     << QJsonObject() << u"network_error"_s;
    QTest::newRow("get text fails")
        << QByteArray("GET") << 200 << QByteArray("hello") << QByteArray("text/plain")
        << QJsonObject() << u"network_error"_s;
    QTest::newRow("post object") << QByteArray("POST") << 201 << objText << json << obj
                                 << QString();
    QTest::newRow("post 204 empty")
        << QByteArray("POST") << 204 << QByteArray() << QByteArray() << QJsonObject() << QString();
    QTest::newRow("post array is empty object")
        << QByteArray("POST") << 200 << QByteArray("[1]") << json << QJsonObject() << QString();
    QTest::newRow("put object") << QByteArray("PUT") << 200 << objText << json << obj << QString();
    QTest::newRow("delete 204") << QByteArray("DELETE") << 204 << QByteArray() << QByteArray()
                                << QJsonObject() << QString();
    QTest::newRow("delete 200 with body")
        << QByteArray("DELETE") << 200 << objText << json << QJsonObject() << QString();
}

void ApiClientTest::answerShapes() {
    QFETCH(QByteArray, verb);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QJsonObject, expected);
    QFETCH(QString, expectedError);

    const QString path = u"/v1/me"_s;
    m_server->route(verb, path, [&](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(status, body, contentType);
        if (contentType.isEmpty())
            r.headers.clear();
        return r;
    });
    auto client = makeClient();
    const QJsonObject payload{
        {u"x"_s, 1}}; // built outside: GCC 12 rejects braced lists in coroutines
    const auto call = [&]() -> QCoro::Task<QJsonObject> {
        if (verb == "GET")
            co_return co_await client->getJson(path);
        if (verb == "POST")
            co_return co_await client->postJson(path, payload);
        if (verb == "PUT")
            co_return co_await client->putJson(path, payload);
        co_await client->deleteJson(path);
        co_return QJsonObject();
    };

    if (expectedError.isNull()) {
        QCOMPARE(test::await(call()), expected);
    } else {
        const auto failure = failureOf(call());
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), 0);
        QCOMPARE(failure->error(), expectedError);
    }
    QCOMPARE(m_server->count(verb, path), 1);
}

void ApiClientTest::errorAnswers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("expectedCode");

    const QByteArray json = "application/json";
    QTest::newRow("403 device limit")
        << 403 << QByteArray(R"({"error":"device_limit_reached","message":"x"})") << json
        << u"device_limit_reached"_s;
    QTest::newRow("409 too many accounts")
        << 409 << QByteArray(R"({"error":"too_many_accounts"})") << json << u"too_many_accounts"_s;
    QTest::newRow("422 device limit") << 422 << QByteArray(R"({"error":"device_limit_reached"})")
                                      << json << u"device_limit_reached"_s;
    QTest::newRow("502 html") << 502 << QByteArray("<html><body>Bad gateway</body></html>")
                              << QByteArray("text/html") << u"error"_s;
    QTest::newRow("500 object without code")
        << 500 << QByteArray(R"({"message":"boom"})") << json << u"error"_s;
    QTest::newRow("400 empty body") << 400 << QByteArray() << json << u"error"_s;
    QTest::newRow("418 array body") << 418 << QByteArray(R"(["error"])") << json << u"error"_s;
    QTest::newRow("404 code not text") << 404 << QByteArray(R"({"error":7})") << json << u"error"_s;
    QTest::newRow("302 is not followed")
        << 302 << QByteArray() << QByteArray("text/plain") << u"error"_s;
}

void ApiClientTest::errorAnswers() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, expectedCode);

    storeTokens(u"access-1"_s, u"refresh-1"_s);
    m_server->route("POST", u"/v1/me/devices"_s, [&](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(status, body, contentType);
        if (status == 302)
            r.headers.append(
                std::pair<QByteArray, QByteArray>("Location", "https://127.0.0.1:1/elsewhere"));
        return r;
    });
    auto client = makeClient();
    const auto failure = failureOf(client->postJson(u"/v1/me/devices"_s, QJsonObject{}));
    QVERIFY(failure);
    QCOMPARE(failure->statusCode(), status);
    QCOMPARE(failure->error(), expectedCode);
    QCOMPARE(m_server->count("POST", u"/v1/me/devices"_s), 1);
    QCOMPARE(m_server->count("POST", u"/v1/auth/refresh"_s), 0);
}

void ApiClientTest::nonHttpFailureIsUnknownError() {
    const ApiException e =
        ApiClient::toApiException(std::make_exception_ptr(std::runtime_error("boom")));
    QCOMPARE(e, ApiException(0, u"unknown_error"_s));
    const ApiException passed =
        ApiClient::toApiException(std::make_exception_ptr(ApiException(409, u"x"_s)));
    QCOMPARE(passed, ApiException(409, u"x"_s));
}

void ApiClientTest::simultaneousUnauthorizedShareOneRefresh() {
    storeTokens(u"old-access"_s, u"old-refresh"_s);
    const QStringList paths{u"/v1/me"_s, u"/v1/me/devices"_s, u"/v1/locations"_s};
    for (const QString& path : paths) {
        m_server->route("GET", path, [path](const HttpRequest& r) {
            if (r.header("Authorization") == "Bearer new-access")
                return HttpResponse::json(200, QJsonObject{{u"path"_s, path}});
            return HttpResponse::error(401, u"unauthorized"_s);
        });
    }
    QByteArray refreshSentWith;
    m_server->route("POST", u"/v1/auth/refresh"_s, [&](const HttpRequest& r) {
        refreshSentWith = r.header("Authorization");
        if (r.json().value(u"refreshToken"_s).toString() != u"old-refresh"_s)
            return HttpResponse::error(401, u"unauthorized"_s);
        // Slow enough that all three 401s arrive while it runs.
        return tokensAnswer(u"new-access"_s, u"new-refresh"_s).after(300ms);
    });

    auto client = makeClient();
    const auto all = [&]() -> QCoro::Task<QList<QJsonObject>> {
        auto a = client->getJson(paths[0]);
        auto b = client->getJson(paths[1]);
        auto c = client->getJson(paths[2]);
        QList<QJsonObject> results;
        results << co_await std::move(a) << co_await std::move(b) << co_await std::move(c);
        co_return results;
    };
    const QList<QJsonObject> results = test::await(all());

    QCOMPARE(m_server->count("POST", u"/v1/auth/refresh"_s), 1);
    QVERIFY(refreshSentWith.isNull()); // the expired token is not sent with the refresh
    for (int i = 0; i < paths.size(); ++i) {
        QCOMPARE(results[i].value(u"path"_s).toString(), paths[i]);
        const auto requests = m_server->requestsTo("GET", paths[i]);
        QCOMPARE(requests.size(), qsizetype(2));
        QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer old-access"));
        QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer new-access"));
    }
    QCOMPARE(storedAccessToken(), std::optional<QString>(u"new-access"_s));
    QCOMPARE(storedRefreshToken(), std::optional<QString>(u"new-refresh"_s));
    QCOMPARE(m_sessionExpired, 0);
}

void ApiClientTest::repeatedUnauthorizedIsFinal() {
    storeTokens(u"old-access"_s, u"old-refresh"_s);
    m_server->route("GET", u"/v1/me"_s,
                    [](const HttpRequest&) { return HttpResponse::error(401, u"unauthorized"_s); });
    m_server->route("POST", u"/v1/auth/refresh"_s, [](const HttpRequest&) {
        return tokensAnswer(u"new-access"_s, u"new-refresh"_s);
    });

    auto client = makeClient();
    const auto failure = failureOf(client->getJson(u"/v1/me"_s));
    QVERIFY(failure);
    QCOMPARE(*failure, ApiException(401, kUnauthorized));
    const auto requests = m_server->requestsTo("GET", u"/v1/me"_s);
    QCOMPARE(requests.size(), qsizetype(2));
    QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer new-access"));
    QCOMPARE(m_server->count("POST", u"/v1/auth/refresh"_s), 1);
    QCOMPARE(m_sessionExpired, 0);
}

void ApiClientTest::authPathsAreNeverRepaired_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("otp verify") << u"/v1/auth/otp/verify"_s;
    QTest::newRow("refresh") << u"/v1/auth/refresh"_s;
}

void ApiClientTest::authPathsAreNeverRepaired() {
    QFETCH(QString, path);

    storeTokens(u"access-1"_s, u"refresh-1"_s);
    m_server->route("POST", path,
                    [](const HttpRequest&) { return HttpResponse::error(401, u"unauthorized"_s); });

    auto client = makeClient();
    const auto failure = failureOf(client->postJson(path, QJsonObject{{u"code"_s, u"123456"_s}}));
    QVERIFY(failure);
    QCOMPARE(*failure, ApiException(401, kUnauthorized));
    QCOMPARE(m_server->count("POST", path), 1);
    QCOMPARE(m_server->requests().size(), qsizetype(1)); // no refresh request besides it
    QCOMPARE(m_sessionExpired, 0);
    QCOMPARE(storedAccessToken(), std::optional<QString>(u"access-1"_s));
    QCOMPARE(storedRefreshToken(), std::optional<QString>(u"refresh-1"_s));
}

void ApiClientTest::missingRefreshTokenExpiresSession() {
    storeTokens(u"access-1"_s, u"refresh-1"_s);
    // Only the refresh token goes: remove it underneath the store.
    auto* storage = dynamic_cast<FakeSecureStorage*>(platform::PluginRegistry::global().find(
        QString::fromLatin1(platform::facility::secureStorage)));
    QVERIFY(storage);
    for (auto it = storage->entries.begin(); it != storage->entries.end();) {
        if (it.value() == u"refresh-1"_s)
            it = storage->entries.erase(it);
        else
            ++it;
    }
    QCOMPARE(storedRefreshToken(), std::nullopt);
    m_server->route("GET", u"/v1/me"_s,
                    [](const HttpRequest&) { return HttpResponse::error(401, u"unauthorized"_s); });

    auto client = makeClient();
    const auto failure = failureOf(client->getJson(u"/v1/me"_s));
    QVERIFY(failure);
    QCOMPARE(*failure, ApiException(401, kUnauthorized));
    QCOMPARE(m_server->count("POST", u"/v1/auth/refresh"_s), 0);
    QCOMPARE(m_server->count("GET", u"/v1/me"_s), 1);
    QCOMPARE(m_sessionExpired, 1);
    QCOMPARE(storedAccessToken(), std::optional<QString>(u"access-1"_s));
}

void ApiClientTest::failedRefreshEndsSession_data() {
    QTest::addColumn<int>("refreshStatus");
    QTest::addColumn<QByteArray>("refreshBody");

    QTest::newRow("500") << 500 << QByteArray(R"({"error":"internal"})");
    QTest::newRow("401") << 401 << QByteArray(R"({"error":"unauthorized"})");
    QTest::newRow("token not text") << 200 << QByteArray(R"({"accessToken":5,"refreshToken":"r"})");
    QTest::newRow("token missing") << 200 << QByteArray(R"({"accessToken":"a"})");
}

void ApiClientTest::failedRefreshEndsSession() {
    QFETCH(int, refreshStatus);
    QFETCH(QByteArray, refreshBody);

    storeTokens(u"access-1"_s, u"refresh-1"_s);
    m_server->route("GET", u"/v1/me"_s,
                    [](const HttpRequest&) { return HttpResponse::error(401, u"unauthorized"_s); });
    m_server->route("POST", u"/v1/auth/refresh"_s, [&](const HttpRequest&) {
        return HttpResponse::text(refreshStatus, refreshBody, "application/json");
    });

    auto client = makeClient();
    const auto failure = failureOf(client->getJson(u"/v1/me"_s));
    QVERIFY(failure);
    QCOMPARE(*failure, ApiException(401, kUnauthorized));
    QCOMPARE(m_server->count("POST", u"/v1/auth/refresh"_s), 1);
    QCOMPARE(m_server->count("GET", u"/v1/me"_s), 1);
    QCOMPARE(m_sessionExpired, 1);
    QCOMPARE(storedAccessToken(), std::nullopt);
    QCOMPARE(storedRefreshToken(), std::nullopt);
}

void ApiClientTest::serverThatNeverAcceptsTimesOut() {
    // The TCP connection is made, the TLS handshake never answered: the limit covers both.
    BlackholeListener listener(BlackholeListener::Stall::AfterConnect);
    QVERIFY(listener.port() != 0);
    QUrl url;
    url.setScheme(u"https"_s);
    url.setHost(u"127.0.0.1"_s);
    url.setPort(listener.port());

    auto client = makeClient(300ms, url);
    QElapsedTimer clock;
    clock.start();
    const auto failure = failureOf(client->getJson(u"/v1/locations"_s));
    QVERIFY(failure);
    QCOMPARE(*failure, ApiException(0, u"network_error"_s));
    qInfo("connect limit 300 ms: gave up after %lld ms", static_cast<long long>(clock.elapsed()));
    QVERIFY2(clock.elapsed() >= 250, QByteArray::number(clock.elapsed()).constData());
    QVERIFY2(clock.elapsed() < 5000, QByteArray::number(clock.elapsed()).constData());
}

void ApiClientTest::slowAnswerAfterConnectLimitSucceeds() {
    m_server->route("GET", u"/v1/locations"_s, [](const HttpRequest&) {
        return HttpResponse::json(200, QJsonObject{{u"slow"_s, true}}).after(1200ms);
    });
    auto client = makeClient(300ms);
    QElapsedTimer clock;
    clock.start();
    const QJsonObject answer = test::await(client->getJson(u"/v1/locations"_s));
    QCOMPARE(answer.value(u"slow"_s).toBool(), true);
    qInfo("connect limit 300 ms, answer delayed 1200 ms: succeeded after %lld ms",
          static_cast<long long>(clock.elapsed()));
    QVERIFY(clock.elapsed() >= 1200);
}

void ApiClientTest::rejectedCertificates_data() {
    QTest::addColumn<bool>("trustedIssuer");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("another host name") << true << QStringList{u"other.invalid"_s};
    QTest::newRow("untrusted authority") << false << QStringList{u"127.0.0.1"_s, u"localhost"_s};
}

void ApiClientTest::rejectedCertificates() {
    QFETCH(bool, trustedIssuer);
    QFETCH(QStringList, names);

    TestCertificateAuthority stranger(u"Someone Else's CA"_s);
    HttpsTestServer server(trustedIssuer ? m_service.ca().issue(names) : stranger.issue(names));
    QVERIFY(server.listenLoopback());
    server.route("GET", u"/v1/me"_s,
                 [](const HttpRequest&) { return HttpResponse::json(200, QJsonObject{}); });
    storeTokens(u"access-1"_s, u"refresh-1"_s);

    auto client = makeClient(kApiConnectTimeout, server.baseUrl());
    const auto failure = failureOf(client->getJson(u"/v1/me"_s));
    QVERIFY(failure);
    QCOMPARE(*failure, ApiException(0, u"network_error"_s));
    QCOMPARE(server.requests().size(), qsizetype(0)); // the token never left the client
    QCOMPARE(m_sessionExpired, 0);
}

void ApiClientTest::plainHttpIsRefused() {
    storeTokens(u"access-1"_s, u"refresh-1"_s);
    QUrl plain = m_server->baseUrl();
    plain.setScheme(u"http"_s);
    auto client = makeClient(kApiConnectTimeout, plain);
    const int handshakesBefore = m_server->handshakes();
    const auto failure = failureOf(client->getJson(u"/v1/me"_s));
    QVERIFY(failure);
    QCOMPARE(*failure, ApiException(0, u"network_error"_s));
    QCOMPARE(m_server->requests().size(), qsizetype(0));
    QCOMPARE(m_server->handshakes(), handshakesBefore);
}

QTEST_GUILESS_MAIN(ApiClientTest)
#include "tst_api_client.moc"
