#pragma once

#include "app/state/container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

// The device-limit screen: the account holds all its device slots and this installation none.
// The user frees one by removing another device, asks again, or signs out; once a slot is
// granted the route gates move on to the home screen by themselves.
class DeviceLimitScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // A slot request or a removal runs: every action is refused meanwhile.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

public:
    // Works on the container the user interface is bound to.
    explicit DeviceLimitScreenState(QObject* parent = nullptr);
    explicit DeviceLimitScreenState(state::Container& container, QObject* parent = nullptr);

    bool busy() const { return m_busy; }
    // The current language is written right to left: the screen mirrors.
    bool rightToLeft() const;

    // The try-again button; nothing while busy.
    Q_INVOKABLE void tryAgain();
    // A tile's remove button; nothing while busy.
    Q_INVOKABLE void remove(const QString& deviceId);
    // The sign-out button; nothing while busy.
    Q_INVOKABLE void signOut();

    // The slot request: on a refusal the list is fetched again and a message names why.
    QCoro::Task<void> _attach();
    // Removes a device, reloads the list, then asks for the freed slot; a refused removal only
    // shows a message.
    QCoro::Task<void> _remove(QString deviceId);

Q_SIGNALS:
    void changed();
    // A transient message (snack bar).
    void message(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setBusy(bool busy);

    state::Container& m_container;
    bool m_busy = false;
};

} // namespace tolvane
