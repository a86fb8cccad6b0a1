#pragma once

#include "app/qml/screen_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

// The device-limit screen: the account holds all its device slots and this installation none.
// The user frees one by removing another device, asks again, or signs out; once a slot is
// granted the route gates move on to the home screen by themselves.
class DeviceLimitScreenState : public tolvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT

    // A slot request or a removal runs: every action is refused meanwhile.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    // Works on the container the user interface is bound to.
    explicit DeviceLimitScreenState(QObject* parent = nullptr);
    explicit DeviceLimitScreenState(state::Container& container, QObject* parent = nullptr);

    bool busy() const { return m_busy; }

    // The try-again button; nothing while busy.
    Q_INVOKABLE void tryAgain();
    // A tile's remove button; nothing while busy.
    Q_INVOKABLE void remove(const QString& deviceId);
    // The sign-out button; nothing while busy.
    Q_INVOKABLE void signOut();

    // The slot request: on a refusal the list is fetched again and a message names why
    // (_attach).
    QCoro::Task<void> attachThisDevice();
    // Removes a device, reloads the list, then asks for the freed slot; a refused removal only
    // shows a message. (_remove)
    QCoro::Task<void> removeAndReload(QString deviceId);

private:
    void setBusy(bool busy);

    bool m_busy = false;
};

} // namespace tolvane
