#pragma once

#include "app/qml/screen_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

// The e-mail sign-in screen: sends a one-time code or starts as a guest. In linking mode (a
// signed-in guest attaching an address) the tunnel is stopped before the code request.
class AuthScreenState : public tolvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(Operation operation READ operation NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool linking READ linking NOTIFY changed)

public:
    // What runs: a code request or a guest start. Both actions are refused while either runs.
    enum class Operation { Idle, SendingCode, StartingGuest };
    Q_ENUM(Operation)

    // Works on the container the user interface is bound to.
    explicit AuthScreenState(QObject* parent = nullptr);
    explicit AuthScreenState(state::Container& container, QObject* parent = nullptr);
    ~AuthScreenState() override;

    // Trimmed and lower-cased.
    static QString normalizeEmail(const QString& input);
    // Whether a normalised address has the accepted form.
    static bool isValidEmail(const QString& normalized);

    QString email() const { return m_email; }
    void setEmail(const QString& email);
    Operation operation() const { return m_operation; }
    bool busy() const { return m_operation != Operation::Idle; }
    QString errorText() const { return m_errorText; }
    // The account is signed in (only a guest can be here then).
    bool linking() const;

    // The send button and the field's Enter key; nothing while busy.
    Q_INVOKABLE void sendCode();
    // The guest button; nothing while busy.
    Q_INVOKABLE void continueAsGuest();
    // The close control of linking mode: back when there is a screen below, else home.
    Q_INVOKABLE void close();
    Q_INVOKABLE void openTerms();
    Q_INVOKABLE void openPrivacy();

    // The steps behind the buttons, for tests to await: the code request (_sendCode) and the
    // guest start (_guest).
    QCoro::Task<void> requestCode();
    QCoro::Task<void> startAsGuest();

private:
    QCoro::Task<void> beforeLink();

    state::Subscription m_authSubscription;
    QString m_email;
    Operation m_operation = Operation::Idle;
    QString m_errorText;
};

} // namespace tolvane
