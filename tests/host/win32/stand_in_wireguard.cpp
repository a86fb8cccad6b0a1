// A stand-in for WireGuard's wireguard.dll (test only; it never ships, and the tunnel service
// loads it only because the tests put it beside the service's program). It exports the driver's
// twelve functions, keeps an adapter in memory and writes every call to
// stand_in_wireguard.log beside itself: the service that loads it has none of the test's
// environment. What it records of a configuration it reads by the driver's documented offsets,
// not through the project's own reader, and never the private key. stand_in_wireguard.script
// beside it, read at each call, scripts failures and the counters:
//   fail-create ERROR | fail-set-configuration ERROR | fail-up ERROR
//   rx BYTES | tx BYTES | handshake-age SECONDS (0 or absent: no handshake yet)

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct StandInAdapter {
    std::wstring name;
    std::vector<std::uint8_t> configuration;
};

std::mutex lock;

std::wstring besideThisLibrary(const wchar_t* file) {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&besideThisLibrary), &self);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring directory(path);
    return directory.substr(0, directory.find_last_of(L'\\') + 1) + file;
}

void record(const std::string& line) {
    const std::lock_guard<std::mutex> guard(lock);
    FILE* file = _wfopen(besideThisLibrary(L"stand_in_wireguard.log").c_str(), L"ab");
    if (!file)
        return;
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
}

std::map<std::string, std::uint64_t> script() {
    std::map<std::string, std::uint64_t> values;
    std::string text;
    if (FILE* file = _wfopen(besideThisLibrary(L"stand_in_wireguard.script").c_str(), L"rb")) {
        char chunk[256];
        while (const size_t read = std::fread(chunk, 1, sizeof chunk, file))
            text.append(chunk, read);
        std::fclose(file);
    }
    std::istringstream in(text);
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value)
        values[key] = value;
    return values;
}

// A scripted failure of `step`: its error is set and the call fails.
bool scriptedFailure(const char* step) {
    const auto values = script();
    const auto found = values.find(std::string("fail-") + step);
    if (found == values.end())
        return false;
    record(std::string(step) + " failed " + std::to_string(found->second));
    SetLastError(static_cast<DWORD>(found->second)); // after the record, whose file calls set it
    return true;
}

std::string utf8(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

template <class T>
T at(const std::uint8_t* data, size_t offset) {
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

std::string addressText(std::uint16_t family, const std::uint8_t* address) {
    char text[64] = {};
    if (family == AF_INET)
        inet_ntop(AF_INET, address, text, sizeof text);
    else if (family == AF_INET6)
        inet_ntop(AF_INET6, address, text, sizeof text);
    else
        return "family-" + std::to_string(family);
    return text;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// The configuration by the documented layout: interface 80 bytes (flags 0, private key 6,
// peers 72), peers 136 bytes (flags 0, keepalive 72, endpoint 76, allowed-IP count 128),
// allowed IPs 24 bytes (address 0, family 16, prefix length 18).
std::string describe(const std::uint8_t* data, DWORD bytes) {
    if (bytes < 80)
        return "short " + std::to_string(bytes);
    std::ostringstream out;
    bool keySet = false;
    for (int i = 0; i < 32; ++i)
        keySet |= data[6 + i] != 0;
    const auto peers = at<std::uint32_t>(data, 72);
    out << "bytes=" << bytes << " flags=" << hex(at<std::uint32_t>(data, 0))
        << " private-key=" << (keySet ? "set" : "none") << " peers=" << peers;
    size_t offset = 80;
    for (std::uint32_t p = 0; p < peers && offset + 136 <= bytes; ++p) {
        const std::uint8_t* peer = data + offset;
        const auto family = at<std::uint16_t>(peer, 76);
        const auto port = at<std::uint16_t>(peer, 78);
        const std::uint8_t* address = family == AF_INET6 ? peer + 84 : peer + 80;
        const auto allowed = at<std::uint32_t>(peer, 128);
        out << " | peer flags=" << hex(at<std::uint32_t>(peer, 0))
            << " keepalive=" << at<std::uint16_t>(peer, 72)
            << " endpoint=" << addressText(family, address) << ':' << ntohs(port) << " allowed=";
        offset += 136;
        for (std::uint32_t a = 0; a < allowed && offset + 24 <= bytes; ++a, offset += 24) {
            const std::uint8_t* ip = data + offset;
            out << (a ? "," : "") << addressText(at<std::uint16_t>(ip, 16), ip) << '/'
                << int(ip[18]);
        }
    }
    if (offset != bytes)
        out << " | trailing " << (bytes - offset);
    return out.str();
}

std::uint64_t nowFileTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

} // namespace

extern "C" {

__declspec(dllexport) void* WINAPI
    WireGuardCreateAdapter(LPCWSTR name, LPCWSTR tunnelType, const GUID* guid) {
    wchar_t guidText[64] = L"none";
    if (guid)
        std::swprintf(guidText, 64, L"%08lx-%04x-%04x-%02x%02x",
                      static_cast<unsigned long>(guid->Data1), guid->Data2, guid->Data3,
                      guid->Data4[0], guid->Data4[1]);
    record("create name=" + utf8(name) + " type=" + utf8(tunnelType) + " guid=" + utf8(guidText));
    if (scriptedFailure("create"))
        return nullptr;
    return new StandInAdapter{name, {}};
}

__declspec(dllexport) void* WINAPI WireGuardOpenAdapter(LPCWSTR name) {
    record("open name=" + utf8(name));
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

__declspec(dllexport) void WINAPI WireGuardCloseAdapter(void* adapter) {
    if (!adapter)
        return;
    auto* standIn = static_cast<StandInAdapter*>(adapter);
    record("close name=" + utf8(standIn->name));
    delete standIn;
}

__declspec(dllexport) BOOL WINAPI WireGuardDeleteDriver() {
    record("delete-driver");
    return TRUE;
}

__declspec(dllexport) void WINAPI WireGuardGetAdapterLUID(void*, std::uint64_t* luid) {
    record("luid");
    *luid = 0x0047000001000000ull; // a made-up LUID of the "other" interface type
}

__declspec(dllexport) DWORD WINAPI WireGuardGetRunningDriverVersion() {
    record("driver-version");
    return 0x00010000;
}

__declspec(dllexport) void WINAPI WireGuardSetLogger(void* logger) {
    record(logger ? "set-logger" : "set-logger none");
}

__declspec(dllexport) BOOL WINAPI WireGuardSetAdapterLogging(void*, int state) {
    record("logging " + std::to_string(state));
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WireGuardSetAdapterState(void*, int state) {
    record(state ? "state up" : "state down");
    if (state && scriptedFailure("up"))
        return FALSE;
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WireGuardGetAdapterState(void*, int* state) {
    *state = 1;
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    WireGuardSetConfiguration(void* adapter, const void* data, DWORD bytes) {
    const auto* bytesIn = static_cast<const std::uint8_t*>(data);
    record("set-configuration " + describe(bytesIn, bytes));
    if (scriptedFailure("set-configuration"))
        return FALSE;
    static_cast<StandInAdapter*>(adapter)->configuration.assign(bytesIn, bytesIn + bytes);
    return TRUE;
}

// The configuration as set, with the scripted counters in every peer, as the driver answers.
__declspec(dllexport) BOOL WINAPI
    WireGuardGetConfiguration(void* adapter, void* data, DWORD* bytes) {
    std::vector<std::uint8_t> answer = static_cast<StandInAdapter*>(adapter)->configuration;
    if (*bytes < answer.size()) {
        record("get-configuration offered=" + std::to_string(*bytes) +
               " needed=" + std::to_string(answer.size()));
        *bytes = static_cast<DWORD>(answer.size());
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    const auto values = script();
    const auto value = [&](const char* key) {
        const auto found = values.find(key);
        return found == values.end() ? std::uint64_t{0} : found->second;
    };
    const std::uint64_t age = value("handshake-age");
    const std::uint64_t handshake = age ? nowFileTime() - age * 10000000ull : 0;
    const auto peers = answer.size() >= 80 ? at<std::uint32_t>(answer.data(), 72) : 0u;
    size_t offset = 80;
    for (std::uint32_t p = 0; p < peers && offset + 136 <= answer.size(); ++p) {
        const std::uint64_t tx = value("tx");
        const std::uint64_t rx = value("rx");
        std::memcpy(answer.data() + offset + 104, &tx, 8);
        std::memcpy(answer.data() + offset + 112, &rx, 8);
        std::memcpy(answer.data() + offset + 120, &handshake, 8);
        offset += 136 + 24 * size_t{at<std::uint32_t>(answer.data(), offset + 128)};
    }
    record("get-configuration offered=" + std::to_string(*bytes) +
           " answered=" + std::to_string(answer.size()));
    std::memcpy(data, answer.data(), answer.size());
    *bytes = static_cast<DWORD>(answer.size());
    return TRUE;
}

} // extern "C"
