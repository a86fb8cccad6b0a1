#pragma once

// The tunnel service as the Windows plug-in's Qt side sees it: plain C++, wide strings, no system
// headers, so the adapter over it builds and is tested anywhere against a fake. Every call may
// block (the Service Control Manager, the service's pipe): the adapter makes them on a worker
// thread of its own, one at a time.

#include <cstdint>
#include <memory>
#include <string>

namespace tolvane::windows {

enum class TunnelServiceState {
    absent,  // no service of that name
    foreign, // a service of that name runs another program: not ours to touch
    stopped,
    starting, // START_PENDING
    running,
    stopping, // STOP_PENDING
};

// Windows' ERROR_SERVICE_SPECIFIC_ERROR: the service's own exit code says what failed.
inline constexpr unsigned long kServiceSpecificError = 1066;

struct TunnelServiceStatus {
    TunnelServiceState state = TunnelServiceState::absent;
    unsigned long processId = 0;       // while starting, running or stopping
    unsigned long win32ExitCode = 0;   // once stopped
    unsigned long serviceExitCode = 0; // with kServiceSpecificError
};

// What the running service reports from the driver, over all peers.
struct TunnelTraffic {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    std::uint64_t lastHandshake = 0; // 100 ns intervals since 1601-01-01 UTC; 0 for never
    std::uint32_t peers = 0;
};

enum class TunnelFailure {
    none,
    permissionDenied,     // the Service Control Manager refused this process (not elevated)
    serviceInUse,         // a service of that name runs another program
    serviceControl,       // another Service Control Manager call failed (systemError)
    serviceStopped,       // the service ended its start with an error (the exit codes)
    startTimedOut,        // still starting after the start limit; it was stopped and removed
    stopTimedOut,         // still running after the stop limit
    statusUnavailable,    // the status pipe could not be reached or did not answer
    statusNotFromService, // the pipe's server is not the service's process
    badStatusAnswer,      // the pipe answered something else than a status
};

struct TunnelResult {
    TunnelFailure failure = TunnelFailure::none;
    unsigned long systemError = 0;
    unsigned long win32ExitCode = 0;   // serviceStopped
    unsigned long serviceExitCode = 0; // serviceStopped with kServiceSpecificError

    explicit operator bool() const { return failure == TunnelFailure::none; }
};

class TunnelCore {
public:
    virtual ~TunnelCore() = default;

    // The service's name and the name Windows shows for it; set before any other call.
    virtual void setService(const std::wstring& name, const std::wstring& displayName) = 0;
    // Installs the service and starts it with the configuration text, taking over a service of
    // ours left from before. Returns once it runs or has failed; a failed start leaves no
    // service behind. The core wipes its own copy of the text.
    virtual TunnelResult start(const std::wstring& configuration) = 0;
    // Stops and removes our service; succeeds when there is none, and leaves a foreign one be.
    virtual TunnelResult stop() = 0;
    virtual TunnelResult query(TunnelServiceStatus& status) = 0;
    // The traffic the service running as processId reports over its status pipe; refused when
    // another process answers on the pipe.
    virtual TunnelResult traffic(unsigned long processId, TunnelTraffic& traffic) = 0;
};

// Hands a made core to the application's side: the adapter joins the plug-in registry. The
// Windows build links the Qt definition; the Wine tests link a driver of their own.
void publishTunnel(std::unique_ptr<TunnelCore> core);

} // namespace tolvane::windows
