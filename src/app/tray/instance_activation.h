#pragma once

#include "app/tray/tray_bootstrap.h"
#include "state/container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace tolvane::platform {
class InstanceActivations;
}

namespace tolvane {

// Another start of the program, handed over by the host: the router navigates to the route that
// start carried (its link), and the window comes forward as the tray's "Open" brings it, showing
// whatever the route gates make of that route. Without the host's facility (tests, another host)
// nothing arrives.
class InstanceActivation : public QObject {
    Q_OBJECT
public:
    InstanceActivation(state::Container& container, TrayBootstrap& tray,
                       platform::InstanceActivations* activations);

    // "/" (a start without a link) only brings the window forward.
    QCoro::Task<void> onActivated(QString route);

private:
    state::Container& m_container;
    TrayBootstrap& m_tray;
};

} // namespace tolvane
