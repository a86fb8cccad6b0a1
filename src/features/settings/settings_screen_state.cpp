#include "settings_screen_state.h"

#include "version_label.h"

#include "app/router/router_provider.h"
#include "app/strings/strings.h"
#include "app/web/web_pages.h"
#include "core/api/api_exception.h"
#include "core/auth/auth_controller.h"
#include "core/vpn/vpn_controller.h"
#include "state/detach.h"

#include "tolvane/platform/log.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tolvane {

SettingsScreenState::SettingsScreenState(QObject* parent)
    : SettingsScreenState(state::Container::scope(), parent) {}

SettingsScreenState::SettingsScreenState(state::Container& container, QObject* parent)
    : ScreenState(container, parent) {
    m_auth = container.listen(authControllerProvider,
                              [this](const auto&, const auto&) { Q_EMIT changed(); });
    m_version = container.listen(versionLabelProvider,
                                 [this](const auto&, const auto&) { Q_EMIT changed(); });
}

bool SettingsScreenState::guest() const {
    const AuthState auth = container().read(authControllerProvider);
    const AuthLoggedIn* in = loggedIn(auth);
    return in && in->user.isGuest();
}

QString SettingsScreenState::email() const {
    const AuthState auth = container().read(authControllerProvider);
    const AuthLoggedIn* in = loggedIn(auth);
    return in ? in->user.email() : QString();
}

bool SettingsScreenState::marketingOptIn() const {
    const AuthState auth = container().read(authControllerProvider);
    const AuthLoggedIn* in = loggedIn(auth);
    return in && in->user.marketingOptIn();
}

QString SettingsScreenState::version() const {
    const state::AsyncValue<QString> label = container().read(versionLabelProvider);
    return label.valueOrNull() ? *label.valueOrNull() : QString();
}

void SettingsScreenState::signIn() {
    container().read(routerProvider).push(u"/auth"_s);
}

void SettingsScreenState::manageDevices() {
    container().read(routerProvider).push(u"/settings/devices"_s);
}

void SettingsScreenState::openDataWeCollect() {
    container().read(routerProvider).push(u"/settings/privacy-notice"_s);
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
    container().read(routerProvider).pop();
}

void SettingsScreenState::setMarketingOptIn(bool value) {
    detach("settings: marketing opt-in", storeMarketingOptIn(value));
}

void SettingsScreenState::signOut() {
    detach("settings: sign-out", disconnectAndSignOut());
}

void SettingsScreenState::deleteAccount() {
    detach("settings: delete account", disconnectAndDeleteAccount());
}

QCoro::Task<void> SettingsScreenState::storeMarketingOptIn(bool value) {
    QPointer<SettingsScreenState> self(this);
    const bool stored =
        co_await container().notifier(authControllerProvider).setMarketingOptIn(value);
    if (!stored && self)
        Q_EMIT message(Str::genericError());
}

QCoro::Task<void> SettingsScreenState::disconnectAndSignOut() {
    state::Container& container = this->container();
    co_await container.notifier(vpnControllerProvider).disconnect();
    co_await container.notifier(authControllerProvider).logout();
}

QCoro::Task<void> SettingsScreenState::disconnectAndDeleteAccount() {
    QPointer<SettingsScreenState> self(this);
    state::Container& container = this->container();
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

} // namespace tolvane
