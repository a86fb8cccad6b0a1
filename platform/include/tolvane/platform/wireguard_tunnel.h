#pragma once

#include "tolvane/platform/export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace tolvane::platform {

// Running byte totals of the tunnel since it came up.
struct TrafficCounters {
    quint64 received = 0;
    quint64 sent = 0;
};

// The operating system's WireGuard tunnel, which outlives the client process.
// Stages are reported as texts: "connected", "connecting", "disconnecting", "disconnected",
// "waitingConnection", "authenticating", "reconnect", "noConnection", "preparing", "denied",
// "exiting". Failing operations throw PlatformError.
class TOLVANE_PLATFORM_EXPORT WireGuardTunnel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Prepares the component; called before any other operation.
    virtual QCoro::Task<void> initialize(QString localizedDescription,
                                         QString win32ServiceName) = 0;
    // Completes when the start request is accepted, not when the tunnel is up.
    virtual QCoro::Task<void> start(QString serverAddress, QString wgQuickConfig,
                                    QString providerBundleIdentifier) = 0;
    // Brings the tunnel down; quiet when none runs.
    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<QString> stageQuery() = 0;
    // Nothing when no tunnel exists.
    virtual QCoro::Task<std::optional<TrafficCounters>> trafficCounters() = 0;

Q_SIGNALS:
    // One per change of the stage, from initialize on.
    void stageChanged(const QString& stage);
};

} // namespace tolvane::platform
