#pragma once

#include "app/state/container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

// The account's devices, opened from the settings: removes any device but this one, without a
// confirmation step.
class DevicesScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

public:
    // Works on the container the user interface is bound to.
    explicit DevicesScreenState(QObject* parent = nullptr);
    explicit DevicesScreenState(state::Container& container, QObject* parent = nullptr);

    // The current language is written right to left: the screen mirrors.
    bool rightToLeft() const;

    // A tile's remove button.
    Q_INVOKABLE void remove(const QString& deviceId);
    // The back control.
    Q_INVOKABLE void back();

    // The removal: the list reloads after it; a refused one shows a message. For tests to await.
    QCoro::Task<void> _remove(QString deviceId);

Q_SIGNALS:
    void changed();
    // A transient message (snack bar).
    void message(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    state::Container& m_container;
};

} // namespace tolvane
