#pragma once

#include "app/qml/screen_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

// The account's devices, opened from the settings: removes any device but this one, without a
// confirmation step.
class DevicesScreenState : public tolvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT

public:
    // Works on the container the user interface is bound to.
    explicit DevicesScreenState(QObject* parent = nullptr);
    explicit DevicesScreenState(state::Container& container, QObject* parent = nullptr);

    // A tile's remove button.
    Q_INVOKABLE void remove(const QString& deviceId);
    // The back control.
    Q_INVOKABLE void back();

    // The removal (_remove): the list reloads after it; a refused one shows a message. For tests
    // to await.
    QCoro::Task<void> removeAndReload(QString deviceId);
};

} // namespace tolvane
