#pragma once

// WireGuard's Windows driver API (wireguard.dll, the driver's twelve exports), declared from
// WireGuard's public documentation. Only WireGuard's own signed wireguard.dll may be installed
// beside the program; it is not part of this source tree. The configuration records themselves
// are laid out in driver_config.h; this file checks that layout against Windows' own types.

#include "driver_config.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2ipdef.h>

#include <ifdef.h>

namespace tolvane::wgnt {

struct Adapter; // opaque: the driver's WIREGUARD_ADAPTER
using AdapterHandle = Adapter*;

enum class LoggerLevel : int { info, warning, error };
enum class AdapterLogState : int { off, on, onWithPrefix };
enum class AdapterState : int { down, up };

using LoggerCallback = VOID(CALLBACK*)(LoggerLevel level, DWORD64 timestamp, LPCWSTR message);

// The exports, in the driver's calling convention.
using CreateAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name, LPCWSTR tunnelType,
                                               const GUID* requestedGuid);
using OpenAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name);
using CloseAdapterFn = VOID(WINAPI*)(AdapterHandle adapter);
using DeleteDriverFn = BOOL(WINAPI*)();
using GetAdapterLuidFn = VOID(WINAPI*)(AdapterHandle adapter, NET_LUID* luid);
using GetRunningDriverVersionFn = DWORD(WINAPI*)();
using SetLoggerFn = VOID(WINAPI*)(LoggerCallback logger);
using SetAdapterLoggingFn = BOOL(WINAPI*)(AdapterHandle adapter, AdapterLogState state);
using SetAdapterStateFn = BOOL(WINAPI*)(AdapterHandle adapter, AdapterState state);
using GetAdapterStateFn = BOOL(WINAPI*)(AdapterHandle adapter, AdapterState* state);
// The configuration is an InterfaceRecord followed by its peer and allowed-IP records.
using SetConfigurationFn = BOOL(WINAPI*)(AdapterHandle adapter, const void* configuration,
                                         DWORD bytes);
// Fails with ERROR_MORE_DATA and the size needed in *bytes when the buffer is too small.
using GetConfigurationFn = BOOL(WINAPI*)(AdapterHandle adapter, void* configuration, DWORD* bytes);

// The enumerations are passed as the C header's enums: the size of an int.
static_assert(sizeof(LoggerLevel) == 4 && sizeof(AdapterLogState) == 4 &&
              sizeof(AdapterState) == 4);

// The records match Windows' SOCKADDR_INET, IN_ADDR and IN6_ADDR and the address families.
static_assert(sizeof(SOCKADDR_INET) == sizeof(SocketAddressRecord) &&
              alignof(SOCKADDR_INET) == alignof(SocketAddressRecord));
static_assert(offsetof(SOCKADDR_IN, sin_port) == offsetof(SocketAddressRecord, port) &&
              offsetof(SOCKADDR_IN, sin_addr) == offsetof(SocketAddressRecord, data));
static_assert(offsetof(SOCKADDR_IN6, sin6_addr) == offsetof(SocketAddressRecord, data) + 4 &&
              offsetof(SOCKADDR_IN6, sin6_scope_id) == offsetof(SocketAddressRecord, scopeId));
static_assert(sizeof(IN6_ADDR) == sizeof(AllowedIpRecord::address) && sizeof(IN_ADDR) == 4);
static_assert(AF_INET == kFamilyV4 && AF_INET6 == kFamilyV6 &&
              sizeof(ADDRESS_FAMILY) == sizeof(std::uint16_t));
static_assert(sizeof(NET_LUID) == 8 && sizeof(DWORD64) == 8 && sizeof(WORD) == 2);

} // namespace tolvane::wgnt
