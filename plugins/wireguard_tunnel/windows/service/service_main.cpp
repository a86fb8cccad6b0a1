// tolvanevpn-tunnel.exe: the tunnel as a Windows service of its own. The client installs it under
// the tunnel's name and starts it with the configuration text as its one argument (never on a
// command line or in a file); the service holds WireGuard's adapter for as long as it runs, so
// the tunnel outlives the client. Stopping the service takes the tunnel down.

#include "network_setup.h"
#include "tunnel_service.h"

#include <windows.h>
#include <winsock2.h>

#include <cstdio>
#include <string>

namespace {

using tolvane::wintunnel::ServiceExit;
using tolvane::wintunnel::ServiceStep;

class Service final : public tolvane::wintunnel::ServiceReporter {
public:
    bool start(const wchar_t* name) {
        m_stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_handle = ::RegisterServiceCtrlHandlerExW(name, &Service::control, this);
        return m_stopEvent && m_handle;
    }

    void pending(DWORD waitHintMs) override { report(SERVICE_START_PENDING, waitHintMs); }
    void running() override { report(SERVICE_RUNNING, 0); }
    void stopping() override { report(SERVICE_STOP_PENDING, 30000); }

    void stopped(const ServiceExit& exit) {
        m_exit = exit;
        report(SERVICE_STOPPED, 0);
    }

    HANDLE stopEvent() const { return m_stopEvent; }

private:
    static DWORD WINAPI control(DWORD code, DWORD, LPVOID, LPVOID context) {
        auto* self = static_cast<Service*>(context);
        switch (code) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            ::SetEvent(self->m_stopEvent);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
        }
    }

    void report(DWORD state, DWORD waitHintMs) {
        SERVICE_STATUS status{};
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = state;
        // A stop is taken only once the tunnel is up: a start runs to its end first.
        status.dwControlsAccepted =
            state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        if (state == SERVICE_STOPPED && m_exit.step != ServiceStep::none) {
            status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
            status.dwServiceSpecificExitCode = tolvane::wintunnel::encodeServiceExit(m_exit);
        }
        if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
            status.dwCheckPoint = ++m_checkPoint;
        status.dwWaitHint = waitHintMs;
        ::SetServiceStatus(m_handle, &status);
    }

    HANDLE m_stopEvent = nullptr;
    SERVICE_STATUS_HANDLE m_handle = nullptr;
    DWORD m_checkPoint = 0;
    ServiceExit m_exit;
};

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
    Service service;
    if (argc < 1 || !service.start(argv[0]))
        return;
    service.pending(10000);
    // The configuration arrives as the one argument of the start; this copy and the SCM's
    // buffer are both wiped once read.
    std::wstring configuration;
    if (argc >= 2 && argv[1]) {
        configuration = argv[1];
        ::SecureZeroMemory(argv[1], configuration.size() * sizeof(wchar_t));
    }
    WSADATA winsock{};
    ServiceExit exit{ServiceStep::unexpected, 0};
    if (const int error = ::WSAStartup(MAKEWORD(2, 2), &winsock); error != 0) {
        exit.systemError = static_cast<std::uint32_t>(error);
    } else {
        const auto network = tolvane::wintunnel::makeNetworkSetup();
        exit = tolvane::wintunnel::runTunnel(argv[0], configuration, service.stopEvent(), service,
                                             *network);
        ::WSACleanup();
    }
    service.stopped(exit);
}

} // namespace

int wmain() {
    wchar_t name[] = L"";
    const SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    if (::StartServiceCtrlDispatcherW(table))
        return 0;
    if (::GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
        std::fputs("tolvanevpn-tunnel runs as a Windows service: TolvaneVPN installs and starts "
                   "it.\n",
                   stderr);
    return 1;
}
