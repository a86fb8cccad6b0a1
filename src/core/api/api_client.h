#pragma once

#include "core/api/api_exception.h"
#include "core/api/config.h"
#include "core/api/trust.h"
#include "core/storage/secure_store.h"
#include "state/container.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

// Connecting to the service may take this long; sending and receiving have no limit.
inline constexpr std::chrono::milliseconds kApiConnectTimeout = std::chrono::seconds(15);

// The client's only way to the service API: JSON over HTTPS under one origin. Adds the bearer
// token, repairs an expired access token once per request through one shared refresh, and turns
// every failure into an ApiException.
class ApiClient {
public:
    explicit ApiClient(SecureStore& store, QUrl baseUrl = apiBaseUrl(),
                       std::chrono::milliseconds connectTimeout = kApiConnectTimeout,
                       QString extraCaFile = tolvane::extraCaFile());
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    // `path` is the path under the origin; a segment that holds outside text comes
    // percent-encoded ("/v1/me/devices/a%2Fb"), and the escape is sent as it is.

    // The decoded object; an empty object when the answer has no body; fails when the body is
    // another JSON value.
    QCoro::Task<QJsonObject> getJson(QString path);
    // `body` absent sends no body; `noAuth` sends no Authorization header. The decoded body when
    // it is an object, otherwise an empty object.
    QCoro::Task<QJsonObject> postJson(QString path, std::optional<QJsonObject> body = std::nullopt,
                                      bool noAuth = false);
    QCoro::Task<QJsonObject> putJson(QString path, QJsonObject body);
    QCoro::Task<void> deleteJson(QString path);

    // Single-flight token refresh for the current session: callers arriving while one runs
    // share its request and result. True when fresh tokens were stored.
    QCoro::Task<bool> refreshTokens();

    // Ends the signed-in session before its tokens are cleared: a request or refresh begun
    // before stores no tokens from now on, and a 401 answered to it starts no refresh.
    void endSession();

    // Maps any failure of a call to the one error type.
    static ApiException toApiException(std::exception_ptr failure);

    // Called when a 401 could not be repaired by a refresh; set by the account controller.
    std::function<void()> onSessionExpired;

    const QUrl& baseUrl() const { return m_baseUrl; }

private:
    struct Answer {
        int status = 0;
        QByteArray body;
        bool declaredJson = false;
    };
    struct Call {
        QByteArray verb;
        QString path;
        QNetworkRequest request;
        std::optional<QByteArray> body;
    };
    struct RefreshFlight {
        std::uint64_t generation = 0; // the store's session it refreshes
        // The generation that the refresh's own clearing of a refused session began; 0: none.
        std::uint64_t expiredInto = 0;
        bool done = false;
        bool result = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct FlightAwaiter {
        RefreshFlight* flight;
        bool await_ready() const noexcept { return flight->done; }
        void await_suspend(std::coroutine_handle<> h) { flight->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    Call makeCall(QByteArray verb, QString path, std::optional<QJsonObject> body,
                  bool noAuth) const;
    QCoro::Task<Answer> fetch(Call call);
    QCoro::Task<void> authorize(QNetworkRequest& request);
    // One request and its answer: a 2xx answer, or an HttpFailure.
    QCoro::Task<Answer> transmit(const Call& call);
    QNetworkReply* send(const Call& call);
    // The roots this client adds settle what the system's roots do not know.
    void trustAddedRoots(QNetworkReply* reply);
    static Answer readAnswer(QNetworkReply& reply, bool timedOut);
    // The refresh of that session, joined or started, once it has finished.
    QCoro::Task<std::shared_ptr<RefreshFlight>> refreshOf(std::uint64_t generation);
    QCoro::Task<void> runRefresh(std::shared_ptr<RefreshFlight> flight);
    QCoro::Task<bool> doRefresh(RefreshFlight& flight);

    SecureStore& m_store;
    QUrl m_baseUrl;
    std::chrono::milliseconds m_connectTimeout;
    // Built with the first request: reading the system's roots would slow the first frame.
    AddedRoots m_addedRoots;
    std::optional<QSslConfiguration> m_sslConfiguration;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<RefreshFlight> m_refresh;
};

inline const state::ValueProvider<ApiClient> apiClientProvider{
    "apiClientProvider", [](state::Ref& ref) {
        SecureStore& store = ref.watch(secureStoreProvider);
        return std::make_shared<ApiClient>(store);
    }};

} // namespace tolvane
