#pragma once

#include "app/qml/screen_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace tolvane {

// The one-time code screen: six characters submit themselves; the resend button waits for a
// countdown. The view owns the field and its focus; this object decides when to verify, what
// to show and when the field wants the focus or the keyboard. Only the view knows whether the
// field has the focus, so on a return to the foreground (no verification running) both
// focusRequested() and then keyboardRequested() are emitted: the field gets the focus if it had
// lost it, and the keyboard shows either way.
class CodeScreenState : public tolvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(bool verifying READ verifying NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(int secondsLeft READ secondsLeft NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(int codeLength READ codeLength CONSTANT)

public:
    static constexpr int kCodeLength = 6;
    static constexpr int kResendSeconds = 30;
    static constexpr std::chrono::milliseconds kTick{1000};

    // Works on the container the user interface is bound to.
    explicit CodeScreenState(QObject* parent = nullptr);
    CodeScreenState(state::Container& container, std::chrono::milliseconds tick,
                    QObject* parent = nullptr);
    ~CodeScreenState() override;

    QString code() const { return m_code; }
    // Keeps at most six characters; a sixth one submits when no verification runs.
    void setCode(const QString& code);
    bool verifying() const { return m_verifying; }
    QString errorText() const { return m_errorText; }
    int secondsLeft() const { return m_secondsLeft; }
    // The pending address, or an empty text.
    QString email() const;
    static int codeLength() { return kCodeLength; }

    // The resend button; only acts once the countdown reached 0.
    Q_INVOKABLE void resend();
    // "Use a different email": forgets the pending address and goes back to the e-mail screen.
    Q_INVOKABLE void editEmail();
    // A tap on the boxes: the keyboard when the field has the focus, else the focus.
    Q_INVOKABLE void showKeyboard(bool fieldHasFocus);

    QCoro::Task<void> verify(QString code);
    // Sends a new code to the same address (_resend).
    QCoro::Task<void> resendCode();

Q_SIGNALS:
    // The view gives the code field the focus.
    void focusRequested();
    // The view asks the platform's text input to show its keyboard.
    void keyboardRequested();

private:
    void startResendTimer();
    void onTick();
    void onChanged();
    void onApplicationStateChanged(Qt::ApplicationState state);

    state::Subscription m_emailSubscription;
    QTimer m_timer;
    bool m_resending = false;
    QString m_code;
    bool m_verifying = false;
    QString m_errorText;
    int m_secondsLeft = kResendSeconds;
};

} // namespace tolvane
