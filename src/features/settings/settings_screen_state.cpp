#include "settings_screen_state.h"

#include "version_label.h"

#include "app/router/router_provider.h"
#include "app/state/detach.h"
#include "app/strings/strings.h"
#include "app/web/web_pages.h"
#include "core/api/api_exception.h"
#include "core/auth/auth_controller.h"
#include "core/vpn/vpn_controller.h"

#include "tolvane/platform/log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tolvane {

SettingsScreenState::SettingsScreenState(QObject* parent)
    : SettingsScreenState(state::Container::scope(), parent) {}

SettingsScreenState::SettingsScreenState(state::Container& container, QObject* parent)
    : QObject(parent)
    , m_container(container) {
    m_auth = m_container.listen(authControllerProvider,
                                [this](const auto&, const auto&) { Q_EMIT changed(); });
    m_version = m_container.listen(versionLabelProvider,
                                   [this](const auto&, const auto&) { Q_EMIT changed(); });
    QCoreApplication::instance()->installEventFilter(this);
}

bool SettingsScreenState::guest() const {
    const AuthState auth = m_container.read(authControllerProvider);
    const AuthLoggedIn* in = loggedIn(auth);
    return in && in->user.isGuest();
}

QString SettingsScreenState::email() const {
    const AuthState auth = m_container.read(authControllerProvider);
    const AuthLoggedIn* in = loggedIn(auth);
    return in ? in->user.email() : QString();
}

bool SettingsScreenState::marketingOptIn() const {
    const AuthState auth = m_container.read(authControllerProvider);
    const AuthLoggedIn* in = loggedIn(auth);
    return in && in->user.marketingOptIn();
}

QString SettingsScreenState::version() const {
    const state::AsyncValue<QString> label = m_container.read(versionLabelProvider);
    return label.valueOrNull() ? *label.valueOrNull() : QString();
}

bool SettingsScreenState::rightToLeft() const {
    Str::current(); // resolves the locale when nothing was read yet
    return Str::currentLocale().toQLocale().textDirection() == Qt::RightToLeft;
}

void SettingsScreenState::signIn() {
    m_container.read(routerProvider).push(u"/auth"_s);
}

void SettingsScreenState::manageDevices() {
    m_container.read(routerProvider).push(u"/settings/devices"_s);
}

void SettingsScreenState::openDataWeCollect() {
    m_container.read(routerProvider).push(u"/settings/privacy-notice"_s);
}

void SettingsScreenState::openContact() {
    openWebPage(u"/contact"_s);
}

void SettingsScreenState::openPrivacyPolicy() {
    openWebPage(u"/privacy"_s);
}

void SettingsScreenState::openTerms() {
    openWebPage(u"/terms"_s);
}

void SettingsScreenState::back() {
    m_container.read(routerProvider).pop();
}

void SettingsScreenState::setMarketingOptIn(bool value) {
    detach("settings: marketing opt-in", _setMarketingOptIn(value));
}

void SettingsScreenState::signOut() {
    detach("settings: sign-out", _signOut());
}

void SettingsScreenState::deleteAccount() {
    detach("settings: delete account", _deleteAccount());
}

QCoro::Task<void> SettingsScreenState::_setMarketingOptIn(bool value) {
    QPointer<SettingsScreenState> self(this);
    const bool stored =
        co_await m_container.notifier(authControllerProvider).setMarketingOptIn(value);
    if (!stored && self)
        Q_EMIT message(Str::genericError());
}

QCoro::Task<void> SettingsScreenState::_signOut() {
    state::Container& container = m_container;
    co_await container.notifier(vpnControllerProvider).disconnect();
    co_await container.notifier(authControllerProvider).logout();
}

QCoro::Task<void> SettingsScreenState::_deleteAccount() {
    QPointer<SettingsScreenState> self(this);
    state::Container& container = m_container;
    bool failed = false;
    try {
        // The tunnel is down before the account it belongs to goes.
        co_await container.notifier(vpnControllerProvider).disconnect();
        co_await container.notifier(authControllerProvider).deleteAccount();
    } catch (const ApiException& e) {
        qCWarning(lcAuth()).noquote() << "account deletion failed:" << e.toString();
        failed = true;
    } catch (...) {
        qCWarning(lcAuth()) << "account deletion failed";
        failed = true;
    }
    if (failed && self)
        Q_EMIT message(Str::genericError());
}

bool SettingsScreenState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange))
        Q_EMIT changed();
    return QObject::eventFilter(watched, event);
}

} // namespace tolvane
