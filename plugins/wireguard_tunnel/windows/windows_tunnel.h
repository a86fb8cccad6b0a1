#pragma once

#include "stage_tracker.h"
#include "tunnel_core.h"
#include "tunnel_stage.h"

#include "tolvane/platform/wireguard_tunnel.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <memory>

namespace tolvane::plugins {

// The tunnel facility on Windows over its Win32 core: the tunnel runs in a Windows service of
// its own (tolvanevpn-tunnel.exe) that holds WireGuard's adapter, so it outlives this process.
// The core's calls block, so they run on a worker thread, one at a time. The configuration text
// is checked by the same rules as the service's before anything is installed. Stages come from
// the service's state and the handshakes its status pipe reports; a poll follows them (fast
// while a handshake is awaited, slower once up, slowest with no tunnel, for one started
// elsewhere). Refusals become PlatformErrors whose message never holds the configuration.
class WindowsWireGuardTunnel : public platform::WireGuardTunnel {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds connectingPoll{100};
        std::chrono::milliseconds connectedPoll{2000};
        std::chrono::milliseconds idlePoll{5000};
        // The fast poll ends after this long without a handshake.
        std::chrono::milliseconds connectingPollLimit{30000};
    };

    explicit WindowsWireGuardTunnel(std::unique_ptr<windows::TunnelCore> core,
                                    QObject* parent = nullptr);
    WindowsWireGuardTunnel(std::unique_ptr<windows::TunnelCore> core, Options options,
                           QObject* parent = nullptr);
    ~WindowsWireGuardTunnel() override;

    QCoro::Task<void> initialize(QString localizedDescription, QString win32ServiceName) override;
    QCoro::Task<void> start(QString serverAddress, QString wgQuickConfig,
                            QString providerBundleIdentifier) override;
    QCoro::Task<void> stop() override;
    QCoro::Task<QString> stageQuery() override;
    QCoro::Task<std::optional<platform::TrafficCounters>> trafficCounters() override;

Q_SIGNALS:
    void operationFinished();

private:
    // The call on the worker thread. Callers keep the call and the future in named variables:
    // GCC 12 destroys temporaries of a co_await expression twice.
    template <class Call>
    auto onWorker(Call call) -> QFuture<std::invoke_result_t<Call, windows::TunnelCore&>>;
    QCoro::Task<TunnelObservation> observe();
    QCoro::Task<QString> computeStage();
    QCoro::Task<void> refresh();
    void applyStage(const QString& stage);
    void schedulePoll();
    QCoro::Task<void> lockOperation();
    void unlockOperation();

    Options m_options;
    std::unique_ptr<windows::TunnelCore> m_core;
    QThreadPool m_worker; // after the core: it finishes its calls before the core goes
    QString m_service;
    bool m_initialized = false;
    bool m_busy = false;
    bool m_stopping = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    QString m_stage;
    wg::StageTracker m_tracker;
    QElapsedTimer m_connectingFor;
    QTimer m_poll;
};

} // namespace tolvane::plugins
