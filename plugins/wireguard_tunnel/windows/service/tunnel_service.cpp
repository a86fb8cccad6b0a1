#include "tunnel_service.h"

#include "driver_config.h"
#include "status_pipe.h"
#include "wg_quick.h"
#include "wireguard_driver.h"

#include <ws2tcpip.h>

#include <cstring>
#include <optional>
#include <vector>

namespace tolvane::wintunnel {

namespace {

// The driver's first start on a machine installs it, which takes a while.
constexpr DWORD kAdapterWaitHintMs = 60000;
constexpr DWORD kStepWaitHintMs = 10000;

ServiceExit failed(ServiceStep step, DWORD error = 0) {
    return ServiceExit{step, error};
}

// The text as UTF-8; anything that is not valid UTF-16 becomes empty, which the parser refuses.
std::string toUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                           nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), size,
                          nullptr, nullptr);
    return out;
}

std::wstring toWide(const std::string& text) {
    return std::wstring(text.begin(), text.end()); // ASCII: the parser allows nothing else
}

std::optional<wgquick::Address> addressOf(const sockaddr* address) {
    wgquick::Address out;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        std::memcpy(out.bytes.data(), &v4->sin_addr, 4);
        return out;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        out.v6 = true;
        std::memcpy(out.bytes.data(), &v6->sin6_addr, 16);
        return out;
    }
    return std::nullopt;
}

// Each peer's endpoint as an address; a host name goes to the system's resolver, an IPv4 answer
// first.
DWORD resolveEndpoints(const wgquick::Settings& settings, std::vector<wgnt::Endpoint>& endpoints) {
    for (const wgquick::Peer& peer : settings.peers) {
        if (peer.endpointAddress) {
            endpoints.push_back({*peer.endpointAddress, peer.endpointPort});
            continue;
        }
        ADDRINFOW hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        ADDRINFOW* results = nullptr;
        if (const int error =
                ::GetAddrInfoW(toWide(peer.endpointHost).c_str(), nullptr, &hints, &results);
            error != 0)
            return static_cast<DWORD>(error);
        std::optional<wgquick::Address> chosen;
        for (const ADDRINFOW* result = results; result; result = result->ai_next) {
            const auto address = addressOf(result->ai_addr);
            if (address && (!chosen || (chosen->v6 && !address->v6)))
                chosen = address;
        }
        ::FreeAddrInfoW(results);
        if (!chosen)
            return static_cast<DWORD>(WSAHOST_NOT_FOUND);
        endpoints.push_back({*chosen, peer.endpointPort});
    }
    return ERROR_SUCCESS;
}

GUID toGuid(const Guid& guid) {
    GUID out{};
    out.Data1 = guid.data1;
    out.Data2 = guid.data2;
    out.Data3 = guid.data3;
    std::memcpy(out.Data4, guid.data4.data(), 8);
    return out;
}

// The driver's diagnostics go to the debugger (they hold no keys); the service keeps no log.
VOID CALLBACK logToDebugger(wgnt::LoggerLevel, DWORD64, LPCWSTR message) {
    ::OutputDebugStringW(message);
}

std::optional<StatusAnswer> statusOf(const wgnt::WireGuardDriver& driver,
                                     wgnt::AdapterHandle adapter, DWORD& sizeHint) {
    DWORD error = 0;
    const wgnt::DriverBuffer buffer = wgnt::readConfiguration(driver, adapter, sizeHint, error);
    if (buffer.size() == 0)
        return std::nullopt;
    try {
        const wgnt::DriverTotals totals = wgnt::totalsOf(wgnt::readDriverConfig(buffer.bytes()));
        return StatusAnswer{totals.rxBytes, totals.txBytes, totals.lastHandshake, totals.peers};
    } catch (const wgnt::DriverConfigError&) {
        return std::nullopt;
    }
}

// The adapter exists: configure it, bring it up, set the network, serve, and take it all back.
ServiceExit runAdapter(const wgnt::WireGuardDriver& driver, wgnt::AdapterHandle adapter,
                       const wgquick::Settings& settings,
                       const std::vector<wgnt::Endpoint>& endpoints, StatusPipe& pipe,
                       HANDLE stopEvent, ServiceReporter& reporter, NetworkSetup& network) {
    driver.setAdapterLogging(adapter, wgnt::AdapterLogState::on);
    try {
        const wgnt::DriverBuffer buffer = wgnt::buildDriverConfig(settings, endpoints);
        if (!driver.setConfiguration(adapter, buffer.data(), static_cast<DWORD>(buffer.size())))
            return failed(ServiceStep::driverConfiguration, ::GetLastError());
    } catch (const wgnt::DriverConfigError&) {
        return failed(ServiceStep::driverConfiguration, ERROR_INVALID_PARAMETER);
    }
    // The driver's sockets belong to the process that brings the adapter up: this one.
    if (!driver.setAdapterState(adapter, wgnt::AdapterState::up))
        return failed(ServiceStep::adapterUp, ::GetLastError());
    reporter.pending(kStepWaitHintMs);

    NET_LUID luid{};
    driver.getAdapterLuid(adapter, &luid);
    const NetworkPlan plan = planNetwork(settings);
    if (const DWORD error = network.apply(luid, plan); error != ERROR_SUCCESS) {
        network.remove(luid, plan);
        driver.setAdapterState(adapter, wgnt::AdapterState::down);
        return failed(ServiceStep::networkSetup, error);
    }

    DWORD sizeHint = 0;
    pipe.serve([&driver, adapter, &sizeHint] { return statusOf(driver, adapter, sizeHint); });
    reporter.running();
    ::WaitForSingleObject(stopEvent, INFINITE);
    reporter.stopping();
    pipe.stop();
    network.remove(luid, plan);
    driver.setAdapterState(adapter, wgnt::AdapterState::down);
    return {};
}

} // namespace

ServiceExit runTunnel(const std::wstring& serviceName, std::wstring& configuration,
                      HANDLE stopEvent, ServiceReporter& reporter, NetworkSetup& network) {
    const bool given = !configuration.empty();
    std::string text = toUtf8(configuration);
    wgquick::wipe(configuration.data(), configuration.size() * sizeof(wchar_t));
    if (!isValidServiceName(serviceName) || !given) {
        wgquick::wipe(text.data(), text.size());
        return failed(ServiceStep::arguments);
    }
    // Whoever could start this service is trusted with nothing: the same rules as the client's.
    std::optional<wgquick::Settings> settings;
    try {
        settings.emplace(wgquick::parse(text));
    } catch (const wgquick::ConfigError&) {
    }
    wgquick::wipe(text.data(), text.size());
    if (!settings)
        return failed(ServiceStep::configuration);

    DWORD error = 0;
    const std::unique_ptr<StatusPipe> pipe = StatusPipe::create(statusPipeName(serviceName), error);
    if (!pipe)
        return failed(ServiceStep::statusPipe, error);

    wgnt::WireGuardDriver::LoadError loadError;
    const std::unique_ptr<wgnt::WireGuardDriver> driver = wgnt::WireGuardDriver::load(loadError);
    if (!driver)
        return failed(loadError.failure == wgnt::WireGuardDriver::LoadFailure::missing
                          ? ServiceStep::driverMissing
                          : ServiceStep::driverIncomplete,
                      loadError.systemError);

    std::vector<wgnt::Endpoint> endpoints;
    if (const DWORD resolveError = resolveEndpoints(*settings, endpoints); resolveError != 0)
        return failed(ServiceStep::endpoint, resolveError);

    reporter.pending(kAdapterWaitHintMs);
    driver->setLogger(logToDebugger);
    const GUID guid = toGuid(adapterGuid(serviceName));
    const wgnt::AdapterHandle handle =
        driver->createAdapter(serviceName.c_str(), kTunnelType, &guid);
    if (!handle)
        return failed(ServiceStep::adapter, ::GetLastError());
    const wgnt::OwnedAdapter adapter(*driver, handle);
    reporter.pending(kStepWaitHintMs);
    return runAdapter(*driver, adapter.get(), *settings, endpoints, *pipe, stopEvent, reporter,
                      network);
}

} // namespace tolvane::wintunnel
