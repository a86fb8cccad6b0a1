#pragma once

#include "tolvane/platform/export.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace tolvane::platform {

// Later starts of the program, which the host hands to the instance already running: each asks
// for the window to come forward, and carries the route of its link ("/" without one). The host
// registers it under facility::instance; the application listens once it is ready.
class TOLVANE_PLATFORM_EXPORT InstanceActivations : public QObject {
    Q_OBJECT
public:
    // Kept until the application listens; a flood while it starts keeps the newest.
    static constexpr qsizetype kKeptAtMost = 8;

    using QObject::QObject;

    // Host side, on the UI thread.
    void deliver(const QString& route);
    // Application side: activated() reports every later activation as it comes; those kept
    // until now follow on the next turn of the event loop.
    void listen();
    bool listening() const { return m_listening; }

Q_SIGNALS:
    void activated(const QString& route);

private:
    void flushKept();

    QStringList m_kept;
    bool m_listening = false;
};

} // namespace tolvane::platform
