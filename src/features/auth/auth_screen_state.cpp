#include "features/auth/auth_screen_state.h"

#include "app/router/router_provider.h"
#include "app/strings/sign_in_error.h"
#include "app/strings/strings.h"
#include "app/web/web_pages.h"
#include "core/api/api_exception.h"
#include "core/auth/auth_controller.h"
#include "core/vpn/vpn_controller.h"
#include "state/detach.h"

#include "tolvane/platform/log.h"

#include <QPointer>
#include <QRegularExpression>

#include <optional>
#include <variant>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

bool isSignedIn(const AuthState& state) {
    return std::holds_alternative<AuthLoggedIn>(state);
}

} // namespace

AuthScreenState::AuthScreenState(QObject* parent)
    : AuthScreenState(state::Container::scope(), parent) {}

AuthScreenState::AuthScreenState(state::Container& container, QObject* parent)
    : ScreenState(container, parent) {
    m_authSubscription = container.listen(authControllerProvider,
                                          [this](const AuthState& previous, const AuthState& next) {
                                              if (isSignedIn(previous) != isSignedIn(next))
                                                  Q_EMIT changed();
                                          });
}

AuthScreenState::~AuthScreenState() = default;

QString AuthScreenState::normalizeEmail(const QString& input) {
    return input.trimmed().toLower();
}

bool AuthScreenState::isValidEmail(const QString& normalized) {
    // \s covers every Unicode space, as trimmed() does.
    static const QRegularExpression pattern(u"^[^\\s@]+@[^\\s@]+\\.[^\\s@]{2,}$"_s,
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(normalized).hasMatch();
}

void AuthScreenState::setEmail(const QString& email) {
    if (email == m_email)
        return;
    m_email = email;
    Q_EMIT changed();
}

bool AuthScreenState::linking() const {
    return isSignedIn(container().read(authControllerProvider));
}

void AuthScreenState::sendCode() {
    if (busy())
        return;
    detach("code request", requestCode());
}

void AuthScreenState::continueAsGuest() {
    if (busy())
        return;
    detach("guest sign-in", startAsGuest());
}

void AuthScreenState::close() {
    Router& router = container().read(routerProvider);
    if (router.canPop())
        router.pop();
    else
        router.navigate(u"/home"_s);
}

void AuthScreenState::openTerms() {
    openWebPage(u"/terms"_s);
}

void AuthScreenState::openPrivacy() {
    openWebPage(u"/privacy"_s);
}

QCoro::Task<void> AuthScreenState::requestCode() {
    const QString email = normalizeEmail(m_email);
    if (!isValidEmail(email)) {
        m_errorText = Str::invalidEmail();
        Q_EMIT changed();
        co_return;
    }
    m_errorText.clear();
    m_operation = Operation::SendingCode;
    Q_EMIT changed();

    QPointer<AuthScreenState> self(this);
    state::Container& container = this->container();
    bool failed = false;
    try {
        co_await beforeLink();
        if (!self)
            co_return;
        co_await container.notifier(authControllerProvider).requestOtp(email);
        if (self)
            container.read(routerProvider).push(u"/auth/code"_s);
    } catch (...) {
        // Whatever went wrong, the user sees the same message.
        qCWarning(lcAuth()).noquote() << "code request failed:" << describeException();
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        Q_EMIT message(Str::genericError());
    m_operation = Operation::Idle;
    Q_EMIT changed();
}

QCoro::Task<void> AuthScreenState::beforeLink() {
    if (!linking())
        co_return;
    // A guest attaching an address: the tunnel of the guest session ends first.
    co_await container().notifier(vpnControllerProvider).disconnect();
}

QCoro::Task<void> AuthScreenState::startAsGuest() {
    m_operation = Operation::StartingGuest;
    Q_EMIT changed();

    QPointer<AuthScreenState> self(this);
    state::Container& container = this->container();
    std::optional<QString> failure;
    try {
        co_await container.notifier(authControllerProvider).continueAsGuest();
        if (self)
            container.read(routerProvider).navigate(u"/home"_s);
    } catch (const ApiException& e) {
        failure = signInErrorMessage(e);
    } catch (...) {
        qCWarning(lcAuth()).noquote() << "guest sign-in failed:" << describeException();
        failure = Str::genericError();
    }
    if (!self)
        co_return;
    if (failure)
        Q_EMIT message(*failure);
    m_operation = Operation::Idle;
    Q_EMIT changed();
}

} // namespace tolvane
