#pragma once

#include "network_setup.h"
#include "tunnel_protocol.h"

#include <windows.h>

#include <string>

namespace tolvane::wintunnel {

// How the tunnel tells the Service Control Manager where it is.
class ServiceReporter {
public:
    // Still starting (or stopping): the next step may take up to waitHintMs.
    virtual void pending(DWORD waitHintMs) = 0;
    virtual void running() = 0;
    virtual void stopping() = 0;

protected:
    ~ServiceReporter() = default;
};

// One tunnel, from start to stop: checks the configuration text by the client's rules, claims the
// status pipe, loads wireguard.dll, creates the adapter (named after the service), configures and
// brings it up, sets its addresses, routes and DNS servers, then serves the pipe until stopEvent
// is set; then takes everything down again in the opposite order. The text is wiped once read.
// What it returns is the service's exit: ServiceStep::none for a tunnel that ran and stopped.
ServiceExit runTunnel(const std::wstring& serviceName, std::wstring& configuration,
                      HANDLE stopEvent, ServiceReporter& reporter, NetworkSetup& network);

} // namespace tolvane::wintunnel
