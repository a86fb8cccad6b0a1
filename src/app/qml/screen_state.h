#pragma once

#include "state/container.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

// The base of every screen's state object (and of the states of a screen's parts): the container
// it reads, the one `changed` signal that makes the view read everything again, and a transient
// `message` for the snack bar. Texts come from the catalogue when they are read, so a change of
// the system's language emits `changed` as well. The window mirrors for right-to-left languages
// (Root.qml); a screen does not. Derive from it by its full name, `public tolvane::ScreenState`:
// the QML tools find a base class only so.
class ScreenState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    ~ScreenState() override;

Q_SIGNALS:
    void changed();
    // A transient message (snack bar).
    void message(const QString& text);

protected:
    // Works on `container`; a state made by QML passes state::Container::scope(), the container
    // the user interface is bound to.
    explicit ScreenState(state::Container& container, QObject* parent = nullptr);

    state::Container& container() const { return m_container; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    state::Container& m_container;
};

} // namespace tolvane
