// The probe's look at the tunnel service from outside the program (test only).

#include "probe.h"
#include "status_pipe.h"
#include "tunnel_protocol.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <vector>

namespace probe {
namespace {

using tolvane::wintunnel::StatusPipe;

std::unique_ptr<StatusPipe> squatter;

std::string stateName(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED:
        return "stopped";
    case SERVICE_START_PENDING:
        return "starting";
    case SERVICE_STOP_PENDING:
        return "stopping";
    case SERVICE_RUNNING:
        return "running";
    default:
        return "state-" + std::to_string(state);
    }
}

// What the service manager keeps for the service: Wine's QueryServiceConfigW leaves the
// dependencies out, its registry entry has them.
std::string dependencies(const std::wstring& name) {
    const std::wstring key = L"System\\CurrentControlSet\\Services\\" + name;
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DependOnService", RRF_RT_REG_MULTI_SZ,
                     nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return "-";
    std::vector<wchar_t> list(bytes / sizeof(wchar_t) + 2, L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DependOnService", RRF_RT_REG_MULTI_SZ,
                     nullptr, list.data(), &bytes) != ERROR_SUCCESS)
        return "-";
    std::string out;
    for (const wchar_t* each = list.data(); *each; each += wcslen(each) + 1) {
        if (!out.empty())
            out += ',';
        out += narrow(each);
    }
    return out.empty() ? "-" : out;
}

std::string queryService(const std::wstring& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return "error " + std::to_string(GetLastError());
    SC_HANDLE service =
        OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    if (!service) {
        const DWORD error = GetLastError();
        CloseServiceHandle(manager);
        return error == ERROR_SERVICE_DOES_NOT_EXIST ? "absent" : "error " + std::to_string(error);
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                         sizeof status, &needed);
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<std::uint64_t> storage(needed / 8 + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(storage.data());
    std::ostringstream answer;
    answer << stateName(status.dwCurrentState) << " pid=" << status.dwProcessId;
    if (QueryServiceConfigW(service, config, needed, &needed)) {
        const auto text = [](const wchar_t* value) { return narrow(value ? value : L"-"); };
        answer << " type=" << (config->dwServiceType == SERVICE_WIN32_OWN_PROCESS ? "own" : "other")
               << " start=" << (config->dwStartType == SERVICE_DEMAND_START ? "demand" : "other")
               << " deps=" << dependencies(name) << " account=" << text(config->lpServiceStartName)
               << " display=" << text(config->lpDisplayName)
               << " path=" << text(config->lpBinaryPathName);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return answer.str();
}

// A service of the tunnel's name that runs some other program.
std::string createForeign(const std::wstring& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager)
        return "error " + std::to_string(GetLastError());
    SC_HANDLE service = CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, L"C:\\windows\\system32\\notepad.exe",
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    const DWORD error = GetLastError();
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service ? "ok" : "error " + std::to_string(error);
}

std::string deleteService(const std::wstring& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), DELETE) : nullptr;
    const bool deleted = service && DeleteService(service);
    const DWORD error = GetLastError();
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    return deleted ? "ok" : "error " + std::to_string(error);
}

std::string pipeExists(const std::wstring& name) {
    HANDLE pipe = CreateFileW(tolvane::wintunnel::statusPipeName(name).c_str(),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(pipe);
        return "yes";
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? "no"
           : error == ERROR_PIPE_BUSY    ? "yes"
                                         : "error " + std::to_string(error);
}

std::wstring lowered(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

// Wine's service manager starts on the first call to it and then starts the automatic services
// one by one; a start of another service in the meantime gets mixed up with theirs (both fail
// with 1053). Windows' own manager has no such window. Wine also lists some services twice, in
// two letter cases, one of them never started: names are compared without case.
std::string servicesSettled(int milliseconds) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager)
        return "error " + std::to_string(GetLastError());
    std::string waiting;
    const bool settled = waitFor(milliseconds, [manager, &waiting] {
        DWORD needed = 0;
        DWORD count = 0;
        DWORD resume = 0;
        EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32 | SERVICE_DRIVER,
                              SERVICE_STATE_ALL, nullptr, 0, &needed, &count, &resume, nullptr);
        std::vector<std::uint64_t> storage(needed / 8 + 1);
        resume = 0;
        if (!EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32 | SERVICE_DRIVER,
                                   SERVICE_STATE_ALL, reinterpret_cast<BYTE*>(storage.data()),
                                   DWORD(storage.size() * 8), &needed, &count, &resume, nullptr))
            return false;
        const auto* services =
            reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(storage.data());
        std::vector<std::wstring> running;
        for (DWORD i = 0; i < count; ++i) {
            const DWORD state = services[i].ServiceStatusProcess.dwCurrentState;
            if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
                waiting = narrow(services[i].lpServiceName) + " pending";
                return false;
            }
            if (state == SERVICE_RUNNING)
                running.push_back(lowered(services[i].lpServiceName));
        }
        for (DWORD i = 0; i < count; ++i) {
            const std::wstring name = lowered(services[i].lpServiceName);
            if (std::find(running.begin(), running.end(), name) != running.end())
                continue;
            SC_HANDLE service =
                OpenServiceW(manager, services[i].lpServiceName, SERVICE_QUERY_CONFIG);
            DWORD size = 0;
            QueryServiceConfigW(service, nullptr, 0, &size);
            std::vector<std::uint64_t> config(size / 8 + 1);
            auto* settings = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data());
            const bool automatic = QueryServiceConfigW(service, settings, size, &size) &&
                                   settings->dwStartType <= SERVICE_AUTO_START;
            CloseServiceHandle(service);
            if (automatic) {
                waiting = narrow(services[i].lpServiceName) + " not started";
                return false;
            }
        }
        return true;
    });
    CloseServiceHandle(manager);
    return settled ? "ok" : "timeout: " + waiting;
}

std::string processAlive(DWORD id) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process)
        return "no";
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running ? "yes" : "no";
}

} // namespace

std::optional<std::string> tunnelAnswer(const std::string& command, std::istringstream& in) {
    if (command == "service-query")
        return queryService(widen(rest(in)));
    if (command == "service-create-foreign")
        return createForeign(widen(rest(in)));
    if (command == "service-delete")
        return deleteService(widen(rest(in)));
    if (command == "pipe-exists")
        return pipeExists(widen(rest(in)));
    if (command == "pipe-serve") {
        DWORD error = 0;
        squatter = StatusPipe::create(tolvane::wintunnel::statusPipeName(widen(rest(in))), error);
        if (!squatter)
            return "error " + std::to_string(error);
        squatter->serve([] { return tolvane::wintunnel::StatusAnswer{1, 2, 3, 1}; });
        return "ok";
    }
    if (command == "pipe-stop") {
        squatter.reset();
        return "ok";
    }
    if (command == "process-alive") {
        DWORD id = 0;
        in >> id;
        return processAlive(id);
    }
    if (command == "services-settled") {
        int milliseconds = 0;
        in >> milliseconds;
        return servicesSettled(milliseconds);
    }
    if (command == "pid")
        return std::to_string(GetCurrentProcessId());
    return std::nullopt;
}

} // namespace probe
