#pragma once

#include "state/container.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace tolvane::platform {
class AppLifecycle;
}

namespace tolvane {

// Brings the tunnel state and the traffic counters back in line each time the user returns to
// the window: the tunnel may have changed while the window was in the background. Also starts
// the push service once.
class AppLifecycleRefresher : public QObject {
    Q_OBJECT
public:
    // Without a lifecycle facility there are no resumes to follow.
    AppLifecycleRefresher(state::Container& container, platform::AppLifecycle* lifecycle);
    ~AppLifecycleRefresher() override;

    // Starts a reconciliation without waiting and takes one traffic sample; every resume does,
    // however soon after the last.
    void onResume();
    void dispose();

private:
    state::Container& m_container;
    QPointer<platform::AppLifecycle> m_lifecycle;
    QMetaObject::Connection m_listener;
};

} // namespace tolvane
