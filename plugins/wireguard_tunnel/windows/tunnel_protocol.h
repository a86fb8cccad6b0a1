#pragma once

// What the Windows tunnel service and its client agree on: the service's name, its status pipe
// and the messages on it, the adapter's identity, and what the service's exit code says. Plain
// C++, so both sides (and the tests on any machine) share one definition.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::wintunnel {

// The service's program, beside the client's.
inline constexpr wchar_t kServiceProgram[] = L"tolvanevpn-tunnel.exe";
// The adapter's tunnel type, shown by Windows for the adapter.
inline constexpr wchar_t kTunnelType[] = L"TolvaneVPN";

// A service name that is also a usable adapter and pipe name: 1 to 32 letters, digits or _=+.-
// (never "." or "..").
bool isValidServiceName(std::wstring_view name);

// \\.\pipe\ProtectedPrefix\Administrators\TolvaneVPN\<service>: Windows lets only administrators
// create pipes under that prefix, and the client also checks whose process answers.
std::wstring statusPipeName(std::wstring_view serviceName);

// A GUID's fields as Windows lays them out.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    bool operator==(const Guid&) const = default;
};

// The adapter's GUID, the same for the same service name (in any letter case) on every start,
// so that Windows keeps one network profile for the tunnel. A name-based GUID (version 8, the
// RFC 4122 variant).
Guid adapterGuid(std::wstring_view serviceName);

// Where a start of the service failed. The service stops with ERROR_SERVICE_SPECIFIC_ERROR and
// an exit code that holds a mark of its own, the step and, where there is one, the system's
// error (Win32 and Winsock errors fit in the 16 bits kept).
enum class ServiceStep : std::uint8_t {
    none = 0,
    arguments = 1,           // no configuration handed over, or a bad service name
    configuration = 2,       // the configuration text broke the rules
    driverMissing = 3,       // wireguard.dll is not beside the program
    driverIncomplete = 4,    // it lacks one of the functions
    statusPipe = 5,          // the status pipe's name is taken, or the pipe could not be made
    endpoint = 6,            // the server's host name did not resolve
    adapter = 7,             // the adapter could not be created
    driverConfiguration = 8, // the driver refused the configuration
    adapterUp = 9,           // the adapter would not come up
    networkSetup = 10,       // addresses, routes, DNS or MTU could not be set
    unexpected = 11,
};

struct ServiceExit {
    ServiceStep step = ServiceStep::none;
    std::uint32_t systemError = 0; // the Win32 error, its low 16 bits
    bool operator==(const ServiceExit&) const = default;
};

std::uint32_t encodeServiceExit(ServiceExit exit);
// An exit code this service never gives reads as `unexpected` with the whole code.
ServiceExit decodeServiceExit(std::uint32_t code);
// A short English name of the step, for messages.
const char* describeStep(ServiceStep step);

// The client asks with exactly these bytes, as one message.
inline constexpr std::array<std::uint8_t, 8> kStatusRequest = {'T', 'V', 'S', 'T',
                                                               'A', 'T', '1', '\n'};
bool isStatusRequest(std::span<const std::uint8_t> message);

// The service answers with the driver's totals over its peers.
struct StatusAnswer {
    std::uint64_t rxBytes = 0;
    std::uint64_t txBytes = 0;
    std::uint64_t lastHandshake = 0; // 100 ns intervals since 1601-01-01 UTC; 0 for never
    std::uint32_t peers = 0;
    bool operator==(const StatusAnswer&) const = default;
};

inline constexpr std::size_t kStatusAnswerSize = 32;
std::array<std::uint8_t, kStatusAnswerSize> encodeStatusAnswer(const StatusAnswer& answer);
// Nothing unless the message is exactly one answer of this version.
std::optional<StatusAnswer> decodeStatusAnswer(std::span<const std::uint8_t> message);

// A driver time stamp as Unix seconds: 0 stays 0 (never); a time before 1970 counts as 1.
std::int64_t unixSecondsOf(std::uint64_t fileTime);

} // namespace tolvane::wintunnel
