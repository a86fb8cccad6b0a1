#include "core/api/api_client.h"

#include "core/api/trust.h"

#include "tolvane/platform/log.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tolvane {

using namespace Qt::StringLiterals;

namespace {

// Private per-request markers; request attributes never go on the wire.
constexpr auto kNoAuthAttribute =
    static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 1);
constexpr auto kRetriedAttribute =
    static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 2);

// A failure of the HTTP layer, with the answer when there was one.
struct HttpFailure {
    bool hasAnswer = false;
    int status = 0;
    QByteArray body;
    bool declaredJson = false;
};

bool isJsonContentType(const QVariant& header) {
    const QString mime = header.toString().section(u';', 0, 0).trimmed().toLower();
    return mime == u"application/json"_s || mime.endsWith(u"+json"_s);
}

// The body as a JSON value; nothing when the answer carries no body value. Bodies not declared
// as JSON, or not decodable, stay text.
std::optional<QJsonValue> decodeBody(const QByteArray& body, bool declaredJson) {
    const QByteArray trimmed = body.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (declaredJson) {
        if (trimmed == "null")
            return std::nullopt;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(trimmed, &error);
        if (error.error == QJsonParseError::NoError) {
            if (document.isObject())
                return QJsonValue(document.object());
            if (document.isArray())
                return QJsonValue(document.array());
        }
    }
    return QJsonValue(QString::fromUtf8(body));
}

// A failure for the log: an HTTP failure as the service's error, anything else as it says.
QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpFailure&) {
        return ApiClient::toApiException(failure).toString();
    } catch (...) {
        return describeException();
    }
}

// The connect limit of one request: it runs while a socket connects and ends once the
// connection is up (TLS done) or the request has gone out; the answer may then take as long as
// it takes. When it runs out, the request is aborted.
class ConnectLimit {
public:
    ConnectLimit(QNetworkReply* reply, std::chrono::milliseconds limit)
        : m_reply(reply) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(limit);
        QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &m_timer, [this] {
            if (!m_connected && !m_timer.isActive())
                m_timer.start();
        });
        for (const auto signal : {&QNetworkReply::encrypted, &QNetworkReply::requestSent,
                                  &QNetworkReply::metaDataChanged})
            QObject::connect(reply, signal, &m_timer, [this] { markConnected(); });
        QObject::connect(&m_timer, &QTimer::timeout, reply, [this] { expire(); });
    }

    void stop() { m_timer.stop(); }
    bool timedOut() const { return m_timedOut; }

private:
    void markConnected() {
        m_connected = true;
        m_timer.stop();
    }
    void expire() {
        m_timedOut = true;
        // Aborted from the event loop, not from inside this timer's own signal.
        QMetaObject::invokeMethod(
            m_reply,
            [reply = m_reply] {
                if (reply)
                    reply->abort();
            },
            Qt::QueuedConnection);
    }

    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    bool m_connected = false;
    bool m_timedOut = false;
};

bool hasControlCharacter(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

} // namespace

ApiClient::ApiClient(SecureStore& store, QUrl baseUrl, std::chrono::milliseconds connectTimeout,
                     QString extraCaFile)
    : m_store(store)
    , m_baseUrl(std::move(baseUrl))
    , m_connectTimeout(connectTimeout)
    , m_addedRoots(std::move(extraCaFile))
    , m_network(std::make_unique<QNetworkAccessManager>()) {
    // Only 2xx answers succeed; a redirect must not carry the bearer token elsewhere.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ApiClient::~ApiClient() = default;

ApiClient::Call ApiClient::makeCall(QByteArray verb, QString path, std::optional<QJsonObject> body,
                                    bool noAuth) const {
    QUrl url = m_baseUrl;
    // A '?' or '#' is escaped, never read as a query; a percent-escape a caller put into a
    // segment (an encoded '/' inside an id) is kept as it is.
    url.setPath(m_baseUrl.path() + path, QUrl::TolerantMode);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    if (noAuth)
        request.setAttribute(kNoAuthAttribute, true);
    std::optional<QByteArray> payload;
    if (body)
        payload = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    return Call{std::move(verb), std::move(path), std::move(request), std::move(payload)};
}

QCoro::Task<void> ApiClient::authorize(QNetworkRequest& request) {
    request.setRawHeader("Authorization", QByteArray()); // a null value removes the header
    if (request.attribute(kNoAuthAttribute).toBool())
        co_return;
    const std::optional<QString> token = co_await m_store.accessToken();
    // A token that could break the header line is not sent at all.
    if (token && !token->isEmpty() && !hasControlCharacter(*token))
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
}

QCoro::Task<ApiClient::Answer> ApiClient::transmit(const Call& call) {
    // Tokens never travel without TLS.
    if (!m_baseUrl.isValid() || m_baseUrl.scheme() != u"https"_s)
        throw HttpFailure{};

    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        send(call), [](QNetworkReply* r) { r->deleteLater(); });
    trustAddedRoots(reply.get());
    ConnectLimit connectLimit(reply.get(), m_connectTimeout);
    co_await reply.get();
    connectLimit.stop();
    co_return readAnswer(*reply, connectLimit.timedOut());
}

QNetworkReply* ApiClient::send(const Call& call) {
    if (!m_sslConfiguration)
        m_sslConfiguration = apiSslConfiguration();
    QNetworkRequest request = call.request;
    request.setSslConfiguration(*m_sslConfiguration);
    if (call.verb == "GET")
        return m_network->get(request);
    if (call.verb == "POST")
        return m_network->post(request, call.body.value_or(QByteArray()));
    if (call.verb == "PUT")
        return m_network->put(request, call.body.value_or(QByteArray()));
    if (call.verb == "DELETE")
        return m_network->deleteResource(request);
    return m_network->sendCustomRequest(request, call.verb, call.body.value_or(QByteArray()));
}

void ApiClient::trustAddedRoots(QNetworkReply* reply) {
    // A chain the system's roots do not know may still lead to a root this client adds.
    QObject::connect(
        reply, &QNetworkReply::sslErrors, reply, [this, reply](const QList<QSslError>& errors) {
            const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
            if (m_addedRoots.settles(errors, chain, reply->url().host()))
                reply->ignoreSslErrors(errors);
            else
                qCWarning(lcApi()) << "server certificate refused:" << errors;
        });
}

ApiClient::Answer ApiClient::readAnswer(QNetworkReply& reply, bool timedOut) {
    const QNetworkReply::NetworkError error = reply.error();
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below the content range mean the connection itself failed (refused, TLS rejected,
    // aborted, closed mid-answer): there is no complete answer to report.
    const bool transportFailed =
        error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    if (timedOut || transportFailed || !status.isValid() || status.toInt() <= 0)
        throw HttpFailure{};

    Answer answer{status.toInt(), reply.readAll(),
                  isJsonContentType(reply.header(QNetworkRequest::ContentTypeHeader))};
    if (answer.status < 200 || answer.status > 299)
        throw HttpFailure{true, answer.status, answer.body, answer.declaredJson};
    return answer;
}

QCoro::Task<ApiClient::Answer> ApiClient::fetch(Call call) {
    // The session this request is sent in: a 401 after that session ended repairs nothing.
    const std::uint64_t generation = m_store.sessionGeneration();
    co_await authorize(call.request);

    std::exception_ptr failure;
    bool repairable = false;
    try {
        co_return co_await transmit(call);
    } catch (const HttpFailure& f) {
        failure = std::current_exception();
        repairable = f.hasAnswer && f.status == 401 &&
                     !call.request.attribute(kRetriedAttribute).toBool() &&
                     !call.path.startsWith(u"/v1/auth/"_s);
    }
    if (!repairable || generation != m_store.sessionGeneration())
        std::rethrow_exception(failure);

    const std::shared_ptr<RefreshFlight> refresh = co_await refreshOf(generation);
    if (refresh->result) {
        // Repeated once, with the new token read before sending; a second 401 is final.
        call.request.setAttribute(kRetriedAttribute, true);
        co_return co_await fetch(std::move(call));
    }
    // Only the session the request was sent in expires (its refresh may have cleared it just
    // now); a session begun since is not this request's to end.
    const std::uint64_t now = m_store.sessionGeneration();
    if (onSessionExpired && (now == generation || now == refresh->expiredInto))
        onSessionExpired();
    std::rethrow_exception(failure);
}

QCoro::Task<bool> ApiClient::refreshTokens() {
    const std::shared_ptr<RefreshFlight> refresh = co_await refreshOf(m_store.sessionGeneration());
    co_return refresh->result;
}

QCoro::Task<std::shared_ptr<ApiClient::RefreshFlight>>
ApiClient::refreshOf(std::uint64_t generation) {
    std::shared_ptr<RefreshFlight> flight = m_refresh;
    // A refresh still running for an ended session stores nothing; this session gets its own.
    if (!flight || flight->generation != generation) {
        // Stored before anything can suspend, so simultaneous callers all find it.
        flight = std::make_shared<RefreshFlight>();
        flight->generation = generation;
        m_refresh = flight;
        runRefresh(flight);
    }
    if (!flight->done)
        co_await FlightAwaiter{flight.get()};
    co_return flight;
}

QCoro::Task<void> ApiClient::runRefresh(std::shared_ptr<RefreshFlight> flight) {
    const bool result = co_await doRefresh(*flight);
    flight->result = result;
    flight->done = true;
    if (m_refresh == flight)
        m_refresh.reset();
    const auto waiters = std::exchange(flight->waiters, {});
    for (const auto handle : waiters)
        handle.resume();
}

void ApiClient::endSession() {
    m_store.retireSession();
}

QCoro::Task<bool> ApiClient::doRefresh(RefreshFlight& flight) {
    const std::uint64_t generation = flight.generation;
    if (generation != m_store.sessionGeneration())
        co_return false;
    std::optional<QString> refreshToken;
    try {
        refreshToken = co_await m_store.refreshToken();
    } catch (...) {
        // Without a readable token there is nothing to refresh with: the session ends.
        qCWarning(lcApi()).noquote() << "refresh token unreadable:" << describeException();
        co_return false;
    }
    if (!refreshToken || refreshToken->isEmpty())
        co_return false;

    bool failed = false;
    try {
        QJsonObject request;
        request.insert(u"refreshToken"_s, *refreshToken);
        Call call = makeCall("POST", u"/v1/auth/refresh"_s, std::move(request), true);
        const Answer answer = co_await fetch(std::move(call));
        const std::optional<QJsonValue> body = decodeBody(answer.body, answer.declaredJson);
        if (!body)
            co_return false;
        const QJsonObject tokens = body->toObject();
        const QJsonValue access = tokens.value(u"accessToken"_s);
        const QJsonValue refresh = tokens.value(u"refreshToken"_s);
        if (!body->isObject() || !access.isString() || !refresh.isString() ||
            access.toString().isEmpty() || refresh.toString().isEmpty()) {
            failed = true;
        } else if (!co_await m_store.replaceTokens(access.toString(), refresh.toString(),
                                                   generation)) {
            // Signed out while the answer was under way: the tokens belong to an ended session.
            qCDebug(lcApi()) << "refreshed tokens dropped: the session ended meanwhile";
            co_return false;
        } else {
            co_return true;
        }
    } catch (...) {
        qCWarning(lcApi()).noquote()
            << "token refresh failed:" << failureText(std::current_exception());
        failed = true;
    }
    // A refresh that failed for any reason ends the stored session, unless that has ended
    // already and another may have begun.
    if (failed && generation == m_store.sessionGeneration()) {
        try {
            // The clear moves the generation on as it is asked, before it waits.
            QCoro::Task<void> clearing = m_store.clearSession();
            flight.expiredInto = m_store.sessionGeneration();
            co_await std::move(clearing);
        } catch (...) {
            // The session ends for this run all the same.
            qCWarning(lcStore()).noquote() << "expired session not cleared:" << describeException();
        }
    }
    co_return false;
}

ApiException ApiClient::toApiException(std::exception_ptr failure) {
    if (!failure)
        return ApiException(0, u"unknown_error"_s);
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        return e;
    } catch (const HttpFailure& f) {
        if (!f.hasAnswer)
            return ApiException(0, u"network_error"_s);
        const std::optional<QJsonValue> body = decodeBody(f.body, f.declaredJson);
        if (body && body->isObject()) {
            const QJsonValue code = body->toObject().value(u"error"_s);
            if (code.isString() && !code.toString().isEmpty())
                return ApiException(f.status, code.toString());
        }
        return ApiException(f.status, u"error"_s);
    } catch (...) {
        return ApiException(0, u"unknown_error"_s);
    }
}

QCoro::Task<QJsonObject> ApiClient::getJson(QString path) {
    try {
        const Answer answer = co_await fetch(makeCall("GET", std::move(path), std::nullopt, false));
        const std::optional<QJsonValue> body = decodeBody(answer.body, answer.declaredJson);
        if (!body)
            co_return QJsonObject();
        if (!body->isObject())
            throw HttpFailure{}; // the wrong shape counts as no usable answer
        co_return body->toObject();
    } catch (...) {
        throw toApiException(std::current_exception());
    }
}

QCoro::Task<QJsonObject> ApiClient::postJson(QString path, std::optional<QJsonObject> body,
                                             bool noAuth) {
    try {
        const Answer answer =
            co_await fetch(makeCall("POST", std::move(path), std::move(body), noAuth));
        const std::optional<QJsonValue> decoded = decodeBody(answer.body, answer.declaredJson);
        co_return decoded ? decoded->toObject() : QJsonObject();
    } catch (...) {
        throw toApiException(std::current_exception());
    }
}

QCoro::Task<QJsonObject> ApiClient::putJson(QString path, QJsonObject body) {
    try {
        const Answer answer =
            co_await fetch(makeCall("PUT", std::move(path), std::move(body), false));
        const std::optional<QJsonValue> decoded = decodeBody(answer.body, answer.declaredJson);
        co_return decoded ? decoded->toObject() : QJsonObject();
    } catch (...) {
        throw toApiException(std::current_exception());
    }
}

QCoro::Task<void> ApiClient::deleteJson(QString path) {
    try {
        co_await fetch(makeCall("DELETE", std::move(path), std::nullopt, false));
    } catch (...) {
        throw toApiException(std::current_exception());
    }
}

} // namespace tolvane
