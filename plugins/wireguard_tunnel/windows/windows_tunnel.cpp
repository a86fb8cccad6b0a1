#include "windows_tunnel.h"

#include "tunnel_protocol.h"
#include "wg_quick.h"

#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDateTime>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;
using tolvane::platform::PlatformError;

namespace tolvane::plugins {

namespace {

const QString stageConnecting = u"connecting"_s;
const QString stageDisconnecting = u"disconnecting"_s;
const QString stageDisconnected = u"disconnected"_s;

QString systemErrorText(unsigned long error) {
    return error ? u" (system error %1)"_s.arg(error) : QString();
}

// The code for what the service said as it stopped during its start.
PlatformError serviceStopped(const windows::TunnelResult& result) {
    if (result.win32ExitCode != windows::kServiceSpecificError)
        return PlatformError(u"tunnel_service_failed"_s, u"the tunnel service stopped"_s +
                                                             systemErrorText(result.win32ExitCode));
    using wintunnel::ServiceStep;
    const wintunnel::ServiceExit exit = wintunnel::decodeServiceExit(result.serviceExitCode);
    QString code;
    switch (exit.step) {
    case ServiceStep::configuration:
        code = u"invalid_config"_s;
        break;
    case ServiceStep::driverMissing:
        code = u"wireguard_dll_missing"_s;
        break;
    case ServiceStep::driverIncomplete:
        code = u"wireguard_dll_incomplete"_s;
        break;
    case ServiceStep::statusPipe:
        code = u"status_pipe_unavailable"_s;
        break;
    case ServiceStep::endpoint:
        code = u"endpoint_unresolved"_s;
        break;
    case ServiceStep::adapter:
        code = u"adapter_create_failed"_s;
        break;
    case ServiceStep::driverConfiguration:
        code = u"driver_refused_config"_s;
        break;
    case ServiceStep::adapterUp:
        code = u"adapter_up_failed"_s;
        break;
    case ServiceStep::networkSetup:
        code = u"network_setup_failed"_s;
        break;
    case ServiceStep::none:
    case ServiceStep::arguments:
    case ServiceStep::unexpected:
        code = u"tunnel_service_failed"_s;
        break;
    }
    return PlatformError(code, QString::fromLatin1(wintunnel::describeStep(exit.step)) +
                                   systemErrorText(exit.systemError));
}

PlatformError errorFor(const windows::TunnelResult& result, const QString& service) {
    using windows::TunnelFailure;
    switch (result.failure) {
    case TunnelFailure::permissionDenied:
        return PlatformError(u"permission_denied"_s,
                             u"controlling the tunnel service needs administrator rights"_s);
    case TunnelFailure::serviceInUse:
        return PlatformError(
            u"service_in_use"_s,
            u"a service named %1 exists that TolvaneVPN did not install"_s.arg(service));
    case TunnelFailure::serviceStopped:
        return serviceStopped(result);
    case TunnelFailure::startTimedOut:
        return PlatformError(u"tunnel_start_timeout"_s,
                             u"the tunnel service did not finish starting; it was removed"_s);
    case TunnelFailure::stopTimedOut:
        return PlatformError(u"tunnel_stop_timeout"_s, u"the tunnel service did not stop"_s);
    case TunnelFailure::none:
    case TunnelFailure::serviceControl:
    case TunnelFailure::statusUnavailable:
    case TunnelFailure::statusNotFromService:
    case TunnelFailure::badStatusAnswer:
        break;
    }
    return PlatformError(u"tunnel_service_error"_s, u"the Service Control Manager failed"_s +
                                                        systemErrorText(result.systemError));
}

} // namespace

WindowsWireGuardTunnel::WindowsWireGuardTunnel(std::unique_ptr<windows::TunnelCore> core,
                                               QObject* parent)
    : WindowsWireGuardTunnel(std::move(core), Options{}, parent) {}

WindowsWireGuardTunnel::WindowsWireGuardTunnel(std::unique_ptr<windows::TunnelCore> core,
                                               Options options, QObject* parent)
    : platform::WireGuardTunnel(parent)
    , m_options(options)
    , m_core(std::move(core))
    , m_stage(stageDisconnected) {
    // One call at a time: the core is not shared between threads.
    m_worker.setMaxThreadCount(1);
    m_poll.setSingleShot(true);
    connect(&m_poll, &QTimer::timeout, this, [this] { refresh(); });
}

WindowsWireGuardTunnel::~WindowsWireGuardTunnel() {
    m_worker.waitForDone();
}

template <class Call>
auto WindowsWireGuardTunnel::onWorker(Call call)
    -> QFuture<std::invoke_result_t<Call, windows::TunnelCore&>> {
    windows::TunnelCore* core = m_core.get();
    return QtConcurrent::run(&m_worker,
                             [core, call = std::move(call)]() mutable { return call(*core); });
}

QCoro::Task<void> WindowsWireGuardTunnel::initialize(QString localizedDescription,
                                                     QString win32ServiceName) {
    if (!wintunnel::isValidServiceName(win32ServiceName.toStdWString()))
        throw PlatformError(u"invalid_service_name"_s,
                            u"the tunnel name must be 1 to 32 letters, digits or _=+.-"_s);
    if (m_initialized && win32ServiceName == m_service)
        co_return;
    QPointer<WindowsWireGuardTunnel> self(this);
    auto setService = [name = win32ServiceName.toStdWString(),
                       shown = localizedDescription.toStdWString()](windows::TunnelCore& core) {
        core.setService(name, shown);
        return true;
    };
    QFuture<bool> set = onWorker(std::move(setService));
    co_await set;
    if (!self)
        co_return;
    m_service = win32ServiceName;
    m_initialized = true;
    // The current stage is the starting point; only changes from here on are reported.
    m_stage = co_await computeStage();
    if (!self)
        co_return;
    if (m_stage == stageConnecting)
        m_connectingFor.start();
    schedulePoll();
}

QCoro::Task<void> WindowsWireGuardTunnel::lockOperation() {
    while (m_busy)
        co_await qCoro(this, &WindowsWireGuardTunnel::operationFinished);
    m_busy = true;
}

void WindowsWireGuardTunnel::unlockOperation() {
    m_busy = false;
    Q_EMIT operationFinished();
}

QCoro::Task<void> WindowsWireGuardTunnel::start(QString, QString wgQuickConfig, QString) {
    if (!m_initialized)
        throw PlatformError(u"not_initialized"_s, u"the tunnel component is not initialised"_s);
    {
        // The service checks it again; a text it would refuse installs nothing.
        QByteArray utf8 = wgQuickConfig.toUtf8();
        try {
            wgquick::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
        } catch (const wgquick::ConfigError& error) {
            wgquick::wipe(utf8.data(), size_t(utf8.size()));
            throw PlatformError(u"invalid_config"_s, QString::fromUtf8(error.what()));
        }
        wgquick::wipe(utf8.data(), size_t(utf8.size()));
    }

    co_await lockOperation();
    QPointer<WindowsWireGuardTunnel> self(this);
    m_tracker.reset();
    applyStage(stageConnecting);
    auto startService = [text = wgQuickConfig.toStdWString()](windows::TunnelCore& core) mutable {
        const windows::TunnelResult started = core.start(text);
        wgquick::wipe(text.data(), text.size() * sizeof(wchar_t));
        return started;
    };
    QFuture<windows::TunnelResult> starting = onWorker(std::move(startService));
    const windows::TunnelResult result = co_await starting;
    if (!self)
        co_return;
    unlockOperation();
    refresh();
    if (!result) {
        const PlatformError error = errorFor(result, m_service);
        qCDebug(lcTunnel()) << "start failed:" << error.code() << error.message();
        throw error;
    }
}

QCoro::Task<void> WindowsWireGuardTunnel::stop() {
    if (!m_initialized)
        co_return;
    co_await lockOperation();
    QPointer<WindowsWireGuardTunnel> self(this);
    m_stopping = true;
    if (m_stage != stageDisconnected)
        applyStage(stageDisconnecting);
    auto stopService = [](windows::TunnelCore& core) { return core.stop(); };
    QFuture<windows::TunnelResult> stopping = onWorker(std::move(stopService));
    const windows::TunnelResult result = co_await stopping;
    if (!self)
        co_return;
    m_stopping = false;
    unlockOperation();
    co_await refresh();
    if (!result)
        throw errorFor(result, m_service);
}

QCoro::Task<TunnelObservation> WindowsWireGuardTunnel::observe() {
    QPointer<WindowsWireGuardTunnel> self(this);
    auto look = [](windows::TunnelCore& core) {
        TunnelObservation seen;
        seen.query = core.query(seen.service);
        if (seen.query && seen.service.state == windows::TunnelServiceState::running) {
            windows::TunnelTraffic traffic;
            seen.trafficRead = core.traffic(seen.service.processId, traffic);
            if (seen.trafficRead)
                seen.traffic = traffic;
        }
        return seen;
    };
    QFuture<TunnelObservation> looking = onWorker(std::move(look));
    const TunnelObservation observation = co_await looking;
    if (!self)
        co_return observation;
    if (!observation.query)
        qCWarning(lcTunnel()) << "the tunnel service cannot be queried:"
                              << errorFor(observation.query, m_service).message();
    else if (observation.trafficRead.failure == windows::TunnelFailure::statusNotFromService)
        qCWarning(lcTunnel()) << "the tunnel's status pipe is served by another process than the "
                                 "service; its answer is ignored";
    else if (!observation.trafficRead)
        qCDebug(lcTunnel()) << "no status from the tunnel service yet, failure"
                            << int(observation.trafficRead.failure)
                            << observation.trafficRead.systemError;
    co_return observation;
}

QCoro::Task<QString> WindowsWireGuardTunnel::computeStage() {
    QPointer<WindowsWireGuardTunnel> self(this);
    const TunnelObservation observation = co_await observe();
    if (!self)
        co_return stageDisconnected;
    co_return stageOf(observation, m_tracker, QDateTime::currentMSecsSinceEpoch());
}

void WindowsWireGuardTunnel::applyStage(const QString& stage) {
    if (stage == m_stage)
        return;
    m_stage = stage;
    if (stage == stageConnecting)
        m_connectingFor.start();
    Q_EMIT stageChanged(stage);
}

QCoro::Task<void> WindowsWireGuardTunnel::refresh() {
    if (!m_initialized)
        co_return;
    if (m_refreshing) {
        m_refreshAgain = true;
        co_return;
    }
    QPointer<WindowsWireGuardTunnel> self(this);
    m_refreshing = true;
    do {
        m_refreshAgain = false;
        const QString stage = co_await computeStage();
        if (!self)
            co_return;
        // While stopping, only the end of the tunnel is news.
        if (!m_stopping || stage == stageDisconnected)
            applyStage(stage);
    } while (m_refreshAgain);
    m_refreshing = false;
    schedulePoll();
}

void WindowsWireGuardTunnel::schedulePoll() {
    if (m_stage == stageDisconnected) {
        m_poll.start(m_options.idlePoll);
        return;
    }
    // Fast only while a handshake may be about to arrive, not for ever.
    const bool fast = m_stage == stageConnecting &&
                      (!m_connectingFor.isValid() ||
                       m_connectingFor.elapsed() < m_options.connectingPollLimit.count());
    m_poll.start(fast ? m_options.connectingPoll : m_options.connectedPoll);
}

QCoro::Task<QString> WindowsWireGuardTunnel::stageQuery() {
    if (!m_initialized)
        throw PlatformError(u"not_initialized"_s, u"the tunnel component is not initialised"_s);
    QPointer<WindowsWireGuardTunnel> self(this);
    const QString stage = co_await computeStage();
    if (self && !m_stopping && !m_refreshing) {
        applyStage(stage);
        schedulePoll();
    }
    co_return stage;
}

QCoro::Task<std::optional<platform::TrafficCounters>> WindowsWireGuardTunnel::trafficCounters() {
    if (!m_initialized)
        co_return std::nullopt;
    const TunnelObservation observation = co_await observe();
    if (!observation.traffic)
        co_return std::nullopt;
    co_return platform::TrafficCounters{observation.traffic->received, observation.traffic->sent};
}

} // namespace tolvane::plugins
