// The tunnel plug-in's entry point, which the Windows program imports and calls once, on its UI
// thread. It needs nothing from the registrar: the tunnel lives in its own service.

#include "engine_api.h"
#include "win32_tunnel_control.h"

extern "C" __declspec(dllexport) void tolvane_wireguard_tunnel_register(TolvanePluginRegistrar*) {
    using tolvane::windows::Win32TunnelControl;
    tolvane::windows::publishTunnel(
        std::make_unique<Win32TunnelControl>(Win32TunnelControl::serviceProgramBesideThisOne()));
}
