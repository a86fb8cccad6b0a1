#pragma once

#include "app/qml/screen_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

// The settings screen: the account, the version, the marketing opt-in, the legal pages, sign-out
// and account deletion. It keeps no state of its own; it follows the account state and the
// version label.
class SettingsScreenState : public tolvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT

    // A signed-in guest: the sign-in row instead of device management, no notifications and no
    // sign-out.
    Q_PROPERTY(bool guest READ guest NOTIFY changed)
    // The signed-in address; empty when the service gave none or nobody is signed in.
    Q_PROPERTY(QString email READ email NOTIFY changed)
    // The stored opt-in; it changes only when the service accepted a change.
    Q_PROPERTY(bool marketingOptIn READ marketingOptIn NOTIFY changed)
    // "1.0.3 (2)"; empty while it is read.
    Q_PROPERTY(QString version READ version NOTIFY changed)

public:
    // Works on the container the user interface is bound to.
    explicit SettingsScreenState(QObject* parent = nullptr);
    explicit SettingsScreenState(state::Container& container, QObject* parent = nullptr);

    bool guest() const;
    QString email() const;
    bool marketingOptIn() const;
    QString version() const;

    Q_INVOKABLE void signIn();
    Q_INVOKABLE void manageDevices();
    Q_INVOKABLE void openDataWeCollect();
    Q_INVOKABLE void openContact();
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openTerms();
    Q_INVOKABLE void back();
    // The marketing switch was flipped to `value`.
    Q_INVOKABLE void setMarketingOptIn(bool value);
    Q_INVOKABLE void signOut();
    // The confirmation dialog answered yes.
    Q_INVOKABLE void deleteAccount();

    // The steps behind the rows, for tests to await. Stores the opt-in with the service
    // (_setMarketingOptIn).
    QCoro::Task<void> storeMarketingOptIn(bool value);
    // Disconnects, then signs out; failures are not reported here. (_signOut)
    QCoro::Task<void> disconnectAndSignOut();
    // Disconnects, then deletes the account; a failure of either shows a message
    // (_deleteAccount).
    QCoro::Task<void> disconnectAndDeleteAccount();

private:
    state::Subscription m_auth;
    state::Subscription m_version;
};

} // namespace tolvane
