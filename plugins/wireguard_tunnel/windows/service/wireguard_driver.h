#pragma once

#include "driver_api.h"

#include <memory>
#include <string>

namespace tolvane::wgnt {

// wireguard.dll with every export resolved. It is loaded from the program's own directory and
// nowhere else a user could put a file (its own dependencies come from System32).
class WireGuardDriver {
public:
    enum class LoadFailure { none, missing, incomplete };
    struct LoadError {
        LoadFailure failure = LoadFailure::none;
        DWORD systemError = 0;
        std::string missingExport;
    };

    static std::unique_ptr<WireGuardDriver> load(LoadError& error);
    ~WireGuardDriver();
    WireGuardDriver(const WireGuardDriver&) = delete;
    WireGuardDriver& operator=(const WireGuardDriver&) = delete;

    CreateAdapterFn createAdapter = nullptr;
    OpenAdapterFn openAdapter = nullptr;
    CloseAdapterFn closeAdapter = nullptr;
    DeleteDriverFn deleteDriver = nullptr;
    GetAdapterLuidFn getAdapterLuid = nullptr;
    GetRunningDriverVersionFn getRunningDriverVersion = nullptr;
    SetLoggerFn setLogger = nullptr;
    SetAdapterLoggingFn setAdapterLogging = nullptr;
    SetAdapterStateFn setAdapterState = nullptr;
    GetAdapterStateFn getAdapterState = nullptr;
    SetConfigurationFn setConfiguration = nullptr;
    GetConfigurationFn getConfiguration = nullptr;

private:
    explicit WireGuardDriver(HMODULE module)
        : m_module(module) {}
    HMODULE m_module;
};

// The adapter this process created: closing it removes it from the system, so it lives exactly
// as long as the service holds it.
class OwnedAdapter {
public:
    OwnedAdapter(const WireGuardDriver& driver, AdapterHandle handle)
        : m_driver(driver)
        , m_handle(handle) {}
    ~OwnedAdapter() { m_driver.closeAdapter(m_handle); }
    OwnedAdapter(const OwnedAdapter&) = delete;
    OwnedAdapter& operator=(const OwnedAdapter&) = delete;

    AdapterHandle get() const { return m_handle; }

private:
    const WireGuardDriver& m_driver;
    AdapterHandle m_handle;
};

// The driver's configuration as it is now, asked again with a larger buffer for as long as the
// driver says it needs one. sizeHint carries the size that was needed from one call to the
// next. Empty when the driver fails (systemError says why).
DriverBuffer readConfiguration(const WireGuardDriver& driver, AdapterHandle adapter,
                               DWORD& sizeHint, DWORD& systemError);

} // namespace tolvane::wgnt
