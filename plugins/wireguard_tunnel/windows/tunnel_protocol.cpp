#include "tunnel_protocol.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tolvane::wintunnel {

namespace {

constexpr std::array<std::uint8_t, 4> kAnswerMagic = {'T', 'V', 'A', '1'};
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
// The top byte of every exit code this service gives ('T'): another program's code is told apart.
constexpr std::uint32_t kExitMark = 0x54000000u;

bool allowedCharacter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
           c == L'_' || c == L'=' || c == L'+' || c == L'.' || c == L'-';
}

// FNV-1a over 64 bits, from a given start.
std::uint64_t fnv1a(std::uint64_t hash, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

void putLittle(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t getLittle(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= std::uint64_t{in[i]} << (8 * i);
    return value;
}

} // namespace

bool isValidServiceName(std::wstring_view name) {
    return !name.empty() && name.size() <= 32 && name != L"." && name != L".." &&
           std::all_of(name.begin(), name.end(), allowedCharacter);
}

std::wstring statusPipeName(std::wstring_view serviceName) {
    return L"\\\\.\\pipe\\ProtectedPrefix\\Administrators\\TolvaneVPN\\" +
           std::wstring(serviceName);
}

Guid adapterGuid(std::wstring_view serviceName) {
    // The namespace first, then the name in lower case (service names ignore case).
    static constexpr char kNamespace[] = "TolvaneVPN tunnel adapter\n";
    std::vector<std::uint8_t> bytes(kNamespace, kNamespace + sizeof kNamespace - 1);
    for (wchar_t c : serviceName) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
    }
    const std::uint64_t high = fnv1a(0xCBF29CE484222325ull, bytes);
    const std::uint64_t low = fnv1a(high ^ 0x9E3779B97F4A7C15ull, bytes);
    Guid guid;
    guid.data1 = static_cast<std::uint32_t>(high >> 32);
    guid.data2 = static_cast<std::uint16_t>(high >> 16);
    guid.data3 = static_cast<std::uint16_t>((high & 0x0FFF) | 0x8000); // version 8
    for (int i = 0; i < 8; ++i)
        guid.data4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
    guid.data4[0] = static_cast<std::uint8_t>((guid.data4[0] & 0x3F) | 0x80); // RFC 4122 variant
    return guid;
}

std::uint32_t encodeServiceExit(ServiceExit exit) {
    return kExitMark | ((exit.systemError & 0xFFFFu) << 8) | static_cast<std::uint32_t>(exit.step);
}

ServiceExit decodeServiceExit(std::uint32_t code) {
    const std::uint32_t step = code & 0xFF;
    if ((code & 0xFF000000u) != kExitMark || step == 0 ||
        step > static_cast<std::uint32_t>(ServiceStep::unexpected))
        return {ServiceStep::unexpected, code};
    return {static_cast<ServiceStep>(step), (code >> 8) & 0xFFFFu};
}

const char* describeStep(ServiceStep step) {
    switch (step) {
    case ServiceStep::none:
        return "nothing";
    case ServiceStep::arguments:
        return "the service was started without a configuration";
    case ServiceStep::configuration:
        return "the tunnel configuration is not valid";
    case ServiceStep::driverMissing:
        return "wireguard.dll is not installed beside the program";
    case ServiceStep::driverIncomplete:
        return "wireguard.dll lacks functions the tunnel needs";
    case ServiceStep::statusPipe:
        return "the tunnel's status pipe could not be made (another program may hold its name)";
    case ServiceStep::endpoint:
        return "the server's host name did not resolve";
    case ServiceStep::adapter:
        return "the tunnel adapter could not be created";
    case ServiceStep::driverConfiguration:
        return "the WireGuard driver refused the configuration";
    case ServiceStep::adapterUp:
        return "the tunnel adapter would not come up";
    case ServiceStep::networkSetup:
        return "the tunnel's addresses, routes or DNS servers could not be set";
    case ServiceStep::unexpected:
        break;
    }
    return "the tunnel service failed";
}

bool isStatusRequest(std::span<const std::uint8_t> message) {
    return std::equal(message.begin(), message.end(), kStatusRequest.begin(), kStatusRequest.end());
}

std::array<std::uint8_t, kStatusAnswerSize> encodeStatusAnswer(const StatusAnswer& answer) {
    std::array<std::uint8_t, kStatusAnswerSize> out{};
    std::memcpy(out.data(), kAnswerMagic.data(), kAnswerMagic.size());
    putLittle(out.data() + 4, answer.peers, 4);
    putLittle(out.data() + 8, answer.rxBytes, 8);
    putLittle(out.data() + 16, answer.txBytes, 8);
    putLittle(out.data() + 24, answer.lastHandshake, 8);
    return out;
}

std::optional<StatusAnswer> decodeStatusAnswer(std::span<const std::uint8_t> message) {
    if (message.size() != kStatusAnswerSize ||
        !std::equal(kAnswerMagic.begin(), kAnswerMagic.end(), message.begin()))
        return std::nullopt;
    StatusAnswer answer;
    answer.peers = static_cast<std::uint32_t>(getLittle(message.data() + 4, 4));
    answer.rxBytes = getLittle(message.data() + 8, 8);
    answer.txBytes = getLittle(message.data() + 16, 8);
    answer.lastHandshake = getLittle(message.data() + 24, 8);
    return answer;
}

std::int64_t unixSecondsOf(std::uint64_t fileTime) {
    if (fileTime == 0)
        return 0;
    const auto seconds = static_cast<std::int64_t>(fileTime / 10000000) - kSecondsFrom1601To1970;
    return std::max<std::int64_t>(seconds, 1);
}

} // namespace tolvane::wintunnel
