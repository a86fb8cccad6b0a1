#pragma once

#include "tunnel_core.h"

#include <windows.h>

#include <string>

namespace tolvane::windows {

// The client of the tunnel service, through the Service Control Manager and the service's status
// pipe. The service is ours when its program is tolvanevpn-tunnel.exe beside this program: a
// service of the same name that runs anything else is never stopped, removed or asked. A start
// installs it (own process, started on demand, after the network's own services, as LocalSystem),
// hands it the configuration text as its start argument and waits until it runs or gives up.
class Win32TunnelControl final : public TunnelCore {
public:
    struct Limits {
        DWORD startMs = 90000; // the driver's first start on a machine installs it
        DWORD stopMs = 30000;
        DWORD pollMs = 50;
        DWORD pipeMs = 2000;
    };

    explicit Win32TunnelControl(std::wstring serviceProgram);
    Win32TunnelControl(std::wstring serviceProgram, Limits limits);

    void setService(const std::wstring& name, const std::wstring& displayName) override;
    TunnelResult start(const std::wstring& configuration) override;
    TunnelResult stop() override;
    TunnelResult query(TunnelServiceStatus& status) override;
    TunnelResult traffic(unsigned long processId, TunnelTraffic& traffic) override;

    // One status request on the pipe, answered only when the pipe's server runs as processId. The
    // server may not act as this (elevated) process: it can identify it, no more.
    static TunnelResult readStatus(const std::wstring& pipeName, unsigned long processId,
                                   TunnelTraffic& traffic, DWORD timeoutMs);

    // tolvanevpn-tunnel.exe in this program's directory.
    static std::wstring serviceProgramBesideThisOne();

private:
    bool isOurs(SC_HANDLE service) const;
    TunnelResult stopAndRemove(SC_HANDLE service) const;
    TunnelResult waitWhileStarting(SC_HANDLE service) const;

    std::wstring m_commandLine; // the program's path, quoted
    Limits m_limits;
    std::wstring m_name;
    std::wstring m_displayName;
};

} // namespace tolvane::windows
