#include "features/auth/code_screen_state.h"

#include "app/router/router_provider.h"
#include "app/strings/sign_in_error.h"
#include "app/strings/strings.h"
#include "core/api/api_exception.h"
#include "core/auth/auth_controller.h"
#include "state/detach.h"

#include "tolvane/platform/log.h"

#include <QGuiApplication>
#include <QPointer>

#include <optional>

using namespace Qt::StringLiterals;

namespace tolvane {

CodeScreenState::CodeScreenState(QObject* parent)
    : CodeScreenState(state::Container::scope(), kTick, parent) {}

CodeScreenState::CodeScreenState(state::Container& container, std::chrono::milliseconds tick,
                                 QObject* parent)
    : ScreenState(container, parent) {
    m_emailSubscription = container.listen(
        pendingEmailProvider,
        [this](const std::optional<QString>&, const std::optional<QString>&) { Q_EMIT changed(); });

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &CodeScreenState::onApplicationStateChanged);

    m_timer.setInterval(tick);
    connect(&m_timer, &QTimer::timeout, this, &CodeScreenState::onTick);
    startResendTimer();

    // The view exists once the event loop turns again: typing goes to the field at once.
    QTimer::singleShot(0, this, [this] { Q_EMIT focusRequested(); });
}

CodeScreenState::~CodeScreenState() {
    m_timer.stop();
}

void CodeScreenState::setCode(const QString& code) {
    const QString kept = code.left(kCodeLength);
    if (kept == m_code)
        return;
    m_code = kept;
    Q_EMIT changed();
    onChanged();
}

QString CodeScreenState::email() const {
    return container().read(pendingEmailProvider).value_or(QString());
}

void CodeScreenState::resend() {
    if (m_secondsLeft != 0 || m_resending)
        return;
    detach("code resend", resendCode());
}

void CodeScreenState::editEmail() {
    container().set(pendingEmailProvider, std::optional<QString>());
    container().read(routerProvider).navigate(u"/auth"_s);
}

void CodeScreenState::showKeyboard(bool fieldHasFocus) {
    if (fieldHasFocus)
        Q_EMIT keyboardRequested();
    else
        Q_EMIT focusRequested();
}

void CodeScreenState::startResendTimer() {
    m_timer.stop();
    m_secondsLeft = kResendSeconds;
    Q_EMIT changed();
    m_timer.start();
}

void CodeScreenState::onTick() {
    if (m_secondsLeft > 1) {
        --m_secondsLeft;
    } else {
        m_timer.stop();
        m_secondsLeft = 0;
    }
    Q_EMIT changed();
}

void CodeScreenState::onChanged() {
    if (m_code.size() == kCodeLength && !m_verifying)
        detach("code check", verify(m_code));
}

void CodeScreenState::onApplicationStateChanged(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive || m_verifying)
        return;
    Q_EMIT focusRequested();
    Q_EMIT keyboardRequested();
}

QCoro::Task<void> CodeScreenState::verify(QString code) {
    state::Container& container = this->container();
    const std::optional<QString> email = container.read(pendingEmailProvider);
    if (!email) {
        container.read(routerProvider).navigate(u"/auth"_s);
        co_return;
    }
    const QString address = *email;
    m_verifying = true;
    m_errorText.clear();
    Q_EMIT changed();

    QPointer<CodeScreenState> self(this);
    std::optional<ApiException> apiFailure;
    bool otherFailure = false;
    try {
        co_await container.notifier(authControllerProvider).verifyOtp(address, code);
    } catch (const ApiException& e) {
        apiFailure = e;
    } catch (...) {
        qCWarning(lcAuth()).noquote() << "code check failed:" << describeException();
        otherFailure = true;
    }
    // On success the account state changes and the router replaces this screen; the spinner
    // stays until then.
    if (!self || (!apiFailure && !otherFailure))
        co_return;

    m_verifying = false;
    const bool rejected = apiFailure && apiFailure->statusCode() == 401;
    if (rejected) {
        m_errorText = Str::wrongCode();
        // Emptied so that the next code can be typed straight away.
        m_code.clear();
    } else {
        m_errorText = apiFailure ? signInErrorMessage(*apiFailure) : Str::genericError();
    }
    Q_EMIT changed();
    if (rejected)
        Q_EMIT focusRequested();
}

QCoro::Task<void> CodeScreenState::resendCode() {
    state::Container& container = this->container();
    const std::optional<QString> email = container.read(pendingEmailProvider);
    if (!email)
        co_return;
    const QString address = *email;

    QPointer<CodeScreenState> self(this);
    m_resending = true;
    bool failed = false;
    try {
        co_await container.notifier(authControllerProvider).requestOtp(address);
    } catch (...) {
        qCWarning(lcAuth()).noquote() << "code resend failed:" << describeException();
        failed = true;
    }
    if (!self)
        co_return;
    m_resending = false;
    if (failed)
        Q_EMIT message(Str::genericError()); // the countdown stays at 0: the button stays enabled
    else
        startResendTimer();
}

} // namespace tolvane
