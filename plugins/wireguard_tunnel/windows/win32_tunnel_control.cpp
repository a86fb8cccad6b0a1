#include "win32_tunnel_control.h"

#include "tunnel_protocol.h"

#include <vector>

namespace tolvane::windows {

static_assert(kServiceSpecificError == ERROR_SERVICE_SPECIFIC_ERROR);

namespace {

class ScHandle {
public:
    explicit ScHandle(SC_HANDLE handle = nullptr)
        : m_handle(handle) {}
    ~ScHandle() {
        if (m_handle)
            ::CloseServiceHandle(m_handle);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    SC_HANDLE m_handle;
};

class Handle {
public:
    explicit Handle(HANDLE handle)
        : m_handle(handle) {}
    ~Handle() {
        if (m_handle && m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

TunnelResult failure(TunnelFailure failure, DWORD systemError = 0) {
    return TunnelResult{failure, systemError, 0, 0};
}

// Access denied means this process is not elevated.
TunnelResult managerFailure(DWORD error) {
    return failure(error == ERROR_ACCESS_DENIED ? TunnelFailure::permissionDenied
                                                : TunnelFailure::serviceControl,
                   error);
}

bool queryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                  sizeof status, &needed) != FALSE;
}

TunnelServiceState stateOf(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED:
        return TunnelServiceState::stopped;
    case SERVICE_START_PENDING:
        return TunnelServiceState::starting;
    case SERVICE_STOP_PENDING:
        return TunnelServiceState::stopping;
    default:
        return TunnelServiceState::running; // the service never pauses
    }
}

} // namespace

Win32TunnelControl::Win32TunnelControl(std::wstring serviceProgram)
    : Win32TunnelControl(std::move(serviceProgram), Limits{}) {}

Win32TunnelControl::Win32TunnelControl(std::wstring serviceProgram, Limits limits)
    : m_commandLine(L"\"" + serviceProgram + L"\"")
    , m_limits(limits) {}

std::wstring Win32TunnelControl::serviceProgramBesideThisOne() {
    std::vector<wchar_t> path(MAX_PATH);
    while (true) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            std::wstring program(path.data(), length);
            return program.substr(0, program.find_last_of(L'\\') + 1) + wintunnel::kServiceProgram;
        }
        path.resize(path.size() * 2);
    }
}

void Win32TunnelControl::setService(const std::wstring& name, const std::wstring& displayName) {
    m_name = name;
    m_displayName = displayName.empty() ? name : displayName;
}

bool Win32TunnelControl::isOurs(SC_HANDLE service) const {
    DWORD needed = 0;
    ::QueryServiceConfigW(service, nullptr, 0, &needed);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return false;
    std::vector<std::uint64_t> storage(needed / sizeof(std::uint64_t) + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(storage.data());
    if (!::QueryServiceConfigW(service, config, needed, &needed) || !config->lpBinaryPathName)
        return false;
    return ::CompareStringOrdinal(config->lpBinaryPathName, -1, m_commandLine.c_str(), -1, TRUE) ==
           CSTR_EQUAL;
}

TunnelResult Win32TunnelControl::query(TunnelServiceStatus& status) {
    status = {};
    const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return managerFailure(::GetLastError());
    const ScHandle service(
        ::OpenServiceW(manager.get(), m_name.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    if (!service) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
            return {};
        return managerFailure(error);
    }
    if (!isOurs(service.get())) {
        status.state = TunnelServiceState::foreign;
        return {};
    }
    SERVICE_STATUS_PROCESS process{};
    if (!queryStatus(service.get(), process))
        return managerFailure(::GetLastError());
    status.state = stateOf(process.dwCurrentState);
    status.processId = process.dwProcessId;
    if (status.state == TunnelServiceState::stopped) {
        status.win32ExitCode = process.dwWin32ExitCode;
        status.serviceExitCode = process.dwServiceSpecificExitCode;
    }
    return {};
}

TunnelResult Win32TunnelControl::stopAndRemove(SC_HANDLE service) const {
    const ULONGLONG deadline = ::GetTickCount64() + m_limits.stopMs;
    bool asked = false;
    while (true) {
        SERVICE_STATUS_PROCESS status{};
        if (!queryStatus(service, status))
            return managerFailure(::GetLastError());
        if (status.dwCurrentState == SERVICE_STOPPED)
            break;
        // A starting service takes no stop: its start runs to the end first.
        if (!asked && status.dwCurrentState == SERVICE_RUNNING) {
            SERVICE_STATUS ignored{};
            if (::ControlService(service, SERVICE_CONTROL_STOP, &ignored))
                asked = true;
            else if (const DWORD error = ::GetLastError();
                     error != ERROR_SERVICE_NOT_ACTIVE && error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
                return managerFailure(error);
        }
        if (::GetTickCount64() > deadline)
            return failure(TunnelFailure::stopTimedOut);
        ::Sleep(m_limits.pollMs);
    }
    if (!::DeleteService(service)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_SERVICE_MARKED_FOR_DELETE)
            return managerFailure(error);
    }
    return {};
}

TunnelResult Win32TunnelControl::waitWhileStarting(SC_HANDLE service) const {
    const ULONGLONG deadline = ::GetTickCount64() + m_limits.startMs;
    while (true) {
        SERVICE_STATUS_PROCESS status{};
        if (!queryStatus(service, status))
            return managerFailure(::GetLastError());
        if (status.dwCurrentState == SERVICE_STOPPED) {
            ::DeleteService(service);
            return TunnelResult{TunnelFailure::serviceStopped, 0, status.dwWin32ExitCode,
                                status.dwServiceSpecificExitCode};
        }
        if (status.dwCurrentState != SERVICE_START_PENDING)
            return {};
        if (::GetTickCount64() > deadline) {
            // It cannot be stopped while it starts; marked for removal, it goes once it stops.
            ::DeleteService(service);
            return failure(TunnelFailure::startTimedOut);
        }
        ::Sleep(m_limits.pollMs);
    }
}

TunnelResult Win32TunnelControl::start(const std::wstring& configuration) {
    const ScHandle manager(
        ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager)
        return managerFailure(::GetLastError());
    constexpr DWORD access =
        SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_START | SERVICE_STOP | DELETE;
    {
        const ScHandle existing(::OpenServiceW(manager.get(), m_name.c_str(), access));
        if (existing) {
            if (!isOurs(existing.get()))
                return failure(TunnelFailure::serviceInUse);
            // A tunnel of ours from before (this process or an earlier one): taken over.
            if (const TunnelResult removed = stopAndRemove(existing.get()); !removed)
                return removed;
        } else if (const DWORD error = ::GetLastError(); error != ERROR_SERVICE_DOES_NOT_EXIST) {
            return managerFailure(error);
        }
    }

    // A removed service lingers while someone still holds it open (a services console, say).
    const ULONGLONG deadline = ::GetTickCount64() + m_limits.stopMs;
    SC_HANDLE created = nullptr;
    while (true) {
        created = ::CreateServiceW(manager.get(), m_name.c_str(), m_displayName.c_str(), access,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                   SERVICE_ERROR_NORMAL, m_commandLine.c_str(), nullptr, nullptr,
                                   L"Nsi\0TcpIp\0", nullptr, nullptr);
        if (created)
            break;
        const DWORD error = ::GetLastError();
        if (error != ERROR_SERVICE_MARKED_FOR_DELETE || ::GetTickCount64() > deadline)
            return managerFailure(error);
        ::Sleep(m_limits.pollMs);
    }
    const ScHandle service(created);

    // The text goes to the service as its start argument: not in a file, not on a command line.
    const wchar_t* arguments[] = {configuration.c_str()};
    if (!::StartServiceW(service.get(), 1, arguments)) {
        const DWORD error = ::GetLastError();
        ::DeleteService(service.get());
        return managerFailure(error);
    }
    return waitWhileStarting(service.get());
}

TunnelResult Win32TunnelControl::stop() {
    const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return managerFailure(::GetLastError());
    const ScHandle service(
        ::OpenServiceW(manager.get(), m_name.c_str(),
                       SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_STOP | DELETE));
    if (!service) {
        const DWORD error = ::GetLastError();
        return error == ERROR_SERVICE_DOES_NOT_EXIST ? TunnelResult{} : managerFailure(error);
    }
    if (!isOurs(service.get()))
        return {};
    return stopAndRemove(service.get());
}

TunnelResult Win32TunnelControl::traffic(unsigned long processId, TunnelTraffic& traffic) {
    return readStatus(wintunnel::statusPipeName(m_name), processId, traffic, m_limits.pipeMs);
}

TunnelResult Win32TunnelControl::readStatus(const std::wstring& pipeName, unsigned long processId,
                                            TunnelTraffic& traffic, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    HANDLE opened = INVALID_HANDLE_VALUE;
    while (true) {
        // Identification only: whoever serves the pipe learns who asks, and cannot act as them.
        opened = ::CreateFileW(
            pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (opened != INVALID_HANDLE_VALUE)
            break;
        const DWORD error = ::GetLastError();
        const ULONGLONG now = ::GetTickCount64();
        if (error != ERROR_PIPE_BUSY || now >= deadline)
            return failure(TunnelFailure::statusUnavailable, error);
        ::WaitNamedPipeW(pipeName.c_str(), static_cast<DWORD>(deadline - now));
    }
    const Handle pipe(opened);
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(pipe.get(), &server))
        return failure(TunnelFailure::statusUnavailable, ::GetLastError());
    // Before a byte is sent: only the service's own process is asked.
    if (server != processId)
        return failure(TunnelFailure::statusNotFromService);
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr))
        return failure(TunnelFailure::statusUnavailable, ::GetLastError());

    const Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    std::uint8_t answer[64];
    DWORD bytes = 0;
    auto request = wintunnel::kStatusRequest;
    BOOL ok = ::TransactNamedPipe(pipe.get(), request.data(), DWORD(request.size()), answer,
                                  sizeof answer, &bytes, &overlapped);
    if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD wait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (::WaitForSingleObject(done.get(), wait) != WAIT_OBJECT_0)
            ::CancelIoEx(pipe.get(), &overlapped);
        ok = ::GetOverlappedResult(pipe.get(), &overlapped, &bytes, TRUE);
    }
    if (!ok)
        return failure(TunnelFailure::statusUnavailable, ::GetLastError());
    const auto status = wintunnel::decodeStatusAnswer(std::span<const std::uint8_t>(answer, bytes));
    if (!status)
        return failure(TunnelFailure::badStatusAnswer);
    traffic = TunnelTraffic{status->rxBytes, status->txBytes, status->lastHandshake, status->peers};
    return {};
}

} // namespace tolvane::windows
