// The tunnel plug-in's driver (test only): the Win32 core inside the program, commanded by the
// probe in place of the Qt adapter.
//
//   service NAME DISPLAY    setService
//   start PATH              start with the configuration text in the (UTF-8) file PATH
//   stop | query            logs "wireguard_tunnel stop|query RESULT"
//   traffic                 the status pipe of the service's process, as the adapter reads it
//   traffic-from PID        the status pipe, checked to be served by PID
//
// RESULT: "ok" (query: "ok STATE pid=N exit=N service-exit=N"; traffic: "ok rx=N tx=N
// handshake=N peers=N") or "error FAILURE system=N exit=N service-exit=N".

#include "plugin_driver.h"
#include "stand_in_log.h"
#include "tunnel_core.h"
#include "win32_tunnel_control.h"

#include <cstdio>
#include <sstream>

namespace tolvane::windows {
namespace {

const char* failureName(TunnelFailure failure) {
    switch (failure) {
    case TunnelFailure::none:
        return "none";
    case TunnelFailure::permissionDenied:
        return "permission-denied";
    case TunnelFailure::serviceInUse:
        return "service-in-use";
    case TunnelFailure::serviceControl:
        return "service-control";
    case TunnelFailure::serviceStopped:
        return "service-stopped";
    case TunnelFailure::startTimedOut:
        return "start-timed-out";
    case TunnelFailure::stopTimedOut:
        return "stop-timed-out";
    case TunnelFailure::statusUnavailable:
        return "status-unavailable";
    case TunnelFailure::statusNotFromService:
        return "status-not-from-service";
    case TunnelFailure::badStatusAnswer:
        break;
    }
    return "bad-status-answer";
}

const char* stateName(TunnelServiceState state) {
    switch (state) {
    case TunnelServiceState::absent:
        return "absent";
    case TunnelServiceState::foreign:
        return "foreign";
    case TunnelServiceState::stopped:
        return "stopped";
    case TunnelServiceState::starting:
        return "starting";
    case TunnelServiceState::running:
        return "running";
    case TunnelServiceState::stopping:
        break;
    }
    return "stopping";
}

std::string describe(const TunnelResult& result) {
    if (result)
        return "ok";
    std::ostringstream out;
    out << "error " << failureName(result.failure) << " system=" << result.systemError
        << " exit=" << result.win32ExitCode << " service-exit=" << result.serviceExitCode;
    return out.str();
}

std::string describe(const TunnelResult& result, const TunnelTraffic& traffic) {
    if (!result)
        return describe(result);
    std::ostringstream out;
    out << "ok rx=" << traffic.received << " tx=" << traffic.sent
        << " handshake=" << traffic.lastHandshake << " peers=" << traffic.peers;
    return out.str();
}

std::wstring readFile(const std::wstring& path) {
    std::string text;
    if (FILE* file = _wfopen(path.c_str(), L"rb")) {
        char chunk[4096];
        while (const size_t read = std::fread(chunk, 1, sizeof chunk, file))
            text.append(chunk, read);
        std::fclose(file);
    }
    return test::wide(text);
}

} // namespace

void publishTunnel(std::unique_ptr<TunnelCore> core) {
    auto* tunnel = core.release(); // for the process's life
    test::startDriver(
        L"wireguard_tunnel", [tunnel](const std::wstring& command, const std::wstring& argument) {
            if (command == L"service") {
                const auto [name, display] = test::splitFirst(argument);
                tunnel->setService(name, display);
                StandInLog("wireguard_tunnel service ok");
            } else if (command == L"start") {
                StandInLog("wireguard_tunnel start %s",
                           describe(tunnel->start(readFile(argument))).c_str());
            } else if (command == L"stop") {
                StandInLog("wireguard_tunnel stop %s", describe(tunnel->stop()).c_str());
            } else if (command == L"query") {
                TunnelServiceStatus status;
                const TunnelResult result = tunnel->query(status);
                std::ostringstream out;
                out << describe(result);
                if (result)
                    out << ' ' << stateName(status.state) << " pid=" << status.processId
                        << " exit=" << status.win32ExitCode
                        << " service-exit=" << status.serviceExitCode;
                StandInLog("wireguard_tunnel query %s", out.str().c_str());
            } else if (command == L"traffic" || command == L"traffic-from") {
                unsigned long processId = 0;
                if (command == L"traffic") {
                    TunnelServiceStatus status;
                    tunnel->query(status);
                    processId = status.processId;
                } else {
                    processId = std::stoul(argument);
                }
                TunnelTraffic traffic;
                const TunnelResult result = tunnel->traffic(processId, traffic);
                StandInLog("wireguard_tunnel %s %s", test::utf8(command).c_str(),
                           describe(result, traffic).c_str());
            } else {
                return false;
            }
            return true;
        });
    StandInLog("published wireguard_tunnel");
}

} // namespace tolvane::windows
