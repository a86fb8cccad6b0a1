#include "wireguard_driver.h"

#include <algorithm>
#include <cstring>

namespace tolvane::wgnt {

namespace {

template <class Function>
bool resolve(HMODULE module, const char* name, Function& function, std::string& missing) {
    // The exports' own types are declared in driver_api.h; GetProcAddress only knows one.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    if (!function && missing.empty())
        missing = name;
    return function != nullptr;
}

} // namespace

std::unique_ptr<WireGuardDriver> WireGuardDriver::load(LoadError& error) {
    // Never the current directory or PATH: the application directory for the DLL itself, and
    // System32 for what it imports.
    HMODULE module =
        ::LoadLibraryExW(L"wireguard.dll", nullptr,
                         LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        error = {LoadFailure::missing, ::GetLastError(), {}};
        return nullptr;
    }
    std::unique_ptr<WireGuardDriver> driver(new WireGuardDriver(module));
    std::string missing;
    bool ok = resolve(module, "WireGuardCreateAdapter", driver->createAdapter, missing);
    ok &= resolve(module, "WireGuardOpenAdapter", driver->openAdapter, missing);
    ok &= resolve(module, "WireGuardCloseAdapter", driver->closeAdapter, missing);
    ok &= resolve(module, "WireGuardDeleteDriver", driver->deleteDriver, missing);
    ok &= resolve(module, "WireGuardGetAdapterLUID", driver->getAdapterLuid, missing);
    ok &= resolve(module, "WireGuardGetRunningDriverVersion", driver->getRunningDriverVersion,
                  missing);
    ok &= resolve(module, "WireGuardSetLogger", driver->setLogger, missing);
    ok &= resolve(module, "WireGuardSetAdapterLogging", driver->setAdapterLogging, missing);
    ok &= resolve(module, "WireGuardSetAdapterState", driver->setAdapterState, missing);
    ok &= resolve(module, "WireGuardGetAdapterState", driver->getAdapterState, missing);
    ok &= resolve(module, "WireGuardSetConfiguration", driver->setConfiguration, missing);
    ok &= resolve(module, "WireGuardGetConfiguration", driver->getConfiguration, missing);
    if (!ok) {
        error = {LoadFailure::incomplete, ERROR_PROC_NOT_FOUND, missing};
        return nullptr;
    }
    return driver;
}

WireGuardDriver::~WireGuardDriver() {
    ::FreeLibrary(m_module);
}

DriverBuffer readConfiguration(const WireGuardDriver& driver, AdapterHandle adapter,
                               DWORD& sizeHint, DWORD& systemError) {
    systemError = ERROR_SUCCESS;
    DWORD size = std::max<DWORD>(sizeHint, sizeof(InterfaceRecord));
    // Peers can be added between two calls; a few rounds are plenty.
    for (int round = 0; round < 8; ++round) {
        DriverBuffer buffer(size);
        DWORD bytes = size;
        if (driver.getConfiguration(adapter, buffer.data(), &bytes)) {
            if (bytes > size) {
                systemError = ERROR_INVALID_DATA;
                return {};
            }
            DriverBuffer exact(bytes);
            std::memcpy(exact.data(), buffer.data(), bytes);
            sizeHint = bytes;
            return exact;
        }
        systemError = ::GetLastError();
        if (systemError != ERROR_MORE_DATA || bytes <= size || bytes > kMaxBufferSize)
            return {};
        size = bytes;
        sizeHint = bytes;
    }
    return {};
}

} // namespace tolvane::wgnt
