// The network setup of the program that ships: IP Helper for addresses, routes and interface
// settings, SetInterfaceDnsSettings (Windows 10 1809 and later) or the interface's registry
// values for DNS. Wine aborts on these writes, so this file is built here but runs only on
// Windows.

#include "network_setup.h"

// ws2ipdef.h first: netioapi.h (through iphlpapi.h) declares its functions only after it.
#include <ws2ipdef.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tolvane::wintunnel {

namespace {

// SetInterfaceDnsSettings and its settings, from Microsoft's documentation; mingw-w64's headers
// do not have them, and older Windows lacks the function.
struct DnsInterfaceSettings {
    ULONG Version;
    ULONG64 Flags;
    PWSTR Domain;
    PWSTR NameServer;
    PWSTR SearchList;
    ULONG RegistrationEnabled;
    ULONG RegisterAdapterName;
    ULONG EnableLLMNR;
    ULONG QueryAdapterName;
    PWSTR ProfileNameServer;
};
constexpr ULONG kDnsInterfaceSettingsVersion1 = 1;
constexpr ULONG64 kDnsSettingIpv6 = 0x0001;
constexpr ULONG64 kDnsSettingNameServer = 0x0002;
using SetInterfaceDnsSettingsFn = DWORD(WINAPI*)(GUID interfaceGuid,
                                                 const DnsInterfaceSettings* settings);

// How long the adapter's IP interface may take to appear once it is up.
constexpr DWORD kInterfaceWaitMs = 10000;

SOCKADDR_INET socketAddressOf(const wgquick::Address& address) {
    SOCKADDR_INET out{};
    if (address.v6) {
        out.Ipv6.sin6_family = AF_INET6;
        std::memcpy(&out.Ipv6.sin6_addr, address.bytes.data(), 16);
    } else {
        out.Ipv4.sin_family = AF_INET;
        std::memcpy(&out.Ipv4.sin_addr, address.bytes.data(), 4);
    }
    return out;
}

bool sameAddress(const SOCKADDR_INET& a, const SOCKADDR_INET& b) {
    if (a.si_family != b.si_family)
        return false;
    if (a.si_family == AF_INET)
        return std::memcmp(&a.Ipv4.sin_addr, &b.Ipv4.sin_addr, sizeof(IN_ADDR)) == 0;
    return std::memcmp(&a.Ipv6.sin6_addr, &b.Ipv6.sin6_addr, sizeof(IN6_ADDR)) == 0;
}

bool sameLuid(const NET_LUID& a, const NET_LUID& b) {
    return a.Value == b.Value;
}

std::wstring serverList(const std::vector<wgquick::Address>& servers) {
    std::wstring list;
    for (const wgquick::Address& server : servers) {
        if (!list.empty())
            list += L',';
        const std::string text = wgquick::formatAddress(server);
        list.append(text.begin(), text.end());
    }
    return list;
}

// The interface of a family appears a moment after the adapter came up.
DWORD waitForInterface(const NET_LUID& luid, ADDRESS_FAMILY family) {
    const ULONGLONG deadline = ::GetTickCount64() + kInterfaceWaitMs;
    while (true) {
        MIB_IPINTERFACE_ROW row;
        ::InitializeIpInterfaceEntry(&row);
        row.Family = family;
        row.InterfaceLuid = luid;
        const DWORD status = ::GetIpInterfaceEntry(&row);
        if (status != ERROR_NOT_FOUND || ::GetTickCount64() > deadline)
            return status;
        ::Sleep(100);
    }
}

// No router discovery or duplicate-address probes on a point-to-point tunnel, the MTU, and for a
// default route the lowest metric, so that its routes and DNS servers win.
DWORD configureInterface(const NET_LUID& luid, ADDRESS_FAMILY family, const NetworkPlan& plan,
                         bool defaultRoute) {
    MIB_IPINTERFACE_ROW row;
    ::InitializeIpInterfaceEntry(&row);
    row.Family = family;
    row.InterfaceLuid = luid;
    if (const DWORD status = ::GetIpInterfaceEntry(&row); status != NO_ERROR)
        return status;
    row.RouterDiscoveryBehavior = RouterDiscoveryDisabled;
    row.DadTransmits = 0;
    row.ManagedAddressConfigurationSupported = FALSE;
    row.OtherStatefulConfigurationSupported = FALSE;
    row.NlMtu = static_cast<ULONG>(family == AF_INET6 ? std::max(plan.mtu, 1280) : plan.mtu);
    if (defaultRoute) {
        row.UseAutomaticMetric = FALSE;
        row.Metric = 0;
    }
    if (family == AF_INET)
        row.SitePrefixLength = 0; // SetIpInterfaceEntry refuses anything else for IPv4
    return ::SetIpInterfaceEntry(&row);
}

// A stale copy of the address on an interface that is down (a tunnel of before) goes.
void removeFromDownInterfaces(const SOCKADDR_INET& address) {
    PMIB_UNICASTIPADDRESS_TABLE table = nullptr;
    if (::GetUnicastIpAddressTable(address.si_family, &table) != NO_ERROR)
        return;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        MIB_UNICASTIPADDRESS_ROW& row = table->Table[i];
        if (!sameAddress(row.Address, address))
            continue;
        MIB_IF_ROW2 entry{};
        entry.InterfaceLuid = row.InterfaceLuid;
        if (::GetIfEntry2(&entry) == NO_ERROR && entry.OperStatus == IfOperStatusDown)
            ::DeleteUnicastIpAddressEntry(&row);
    }
    ::FreeMibTable(table);
}

DWORD addAddress(const NET_LUID& luid, const wgquick::Prefix& prefix) {
    MIB_UNICASTIPADDRESS_ROW row;
    ::InitializeUnicastIpAddressEntry(&row);
    row.InterfaceLuid = luid;
    row.Address = socketAddressOf(prefix.address);
    row.OnLinkPrefixLength = static_cast<UINT8>(prefix.length);
    row.DadState = IpDadStatePreferred;
    row.ValidLifetime = 0xFFFFFFFF;
    row.PreferredLifetime = 0xFFFFFFFF;
    DWORD status = ::CreateUnicastIpAddressEntry(&row);
    if (status == ERROR_OBJECT_ALREADY_EXISTS) {
        removeFromDownInterfaces(row.Address);
        status = ::CreateUnicastIpAddressEntry(&row);
        if (status == ERROR_OBJECT_ALREADY_EXISTS)
            status = NO_ERROR; // already ours
    }
    return status;
}

DWORD addRoute(const NET_LUID& luid, const wgquick::Prefix& prefix) {
    MIB_IPFORWARD_ROW2 row;
    ::InitializeIpForwardEntry(&row);
    row.InterfaceLuid = luid;
    row.DestinationPrefix.Prefix = socketAddressOf(prefix.address);
    row.DestinationPrefix.PrefixLength = static_cast<UINT8>(prefix.length);
    // An unspecified next hop of the family: on-link, straight into the tunnel.
    row.NextHop.si_family = prefix.address.v6 ? AF_INET6 : AF_INET;
    row.Metric = 0;
    row.Protocol = static_cast<NL_ROUTE_PROTOCOL>(MIB_IPPROTO_NETMGMT);
    const DWORD status = ::CreateIpForwardEntry2(&row);
    return status == ERROR_OBJECT_ALREADY_EXISTS ? NO_ERROR : status;
}

template <class Table, class Remove>
void removeRowsOf(const NET_LUID& luid, Table* table, Remove remove) {
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        if (sameLuid(table->Table[i].InterfaceLuid, luid))
            remove(&table->Table[i]);
    }
    ::FreeMibTable(table);
}

void removeRoutes(const NET_LUID& luid) {
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    if (::GetIpForwardTable2(AF_UNSPEC, &table) == NO_ERROR)
        removeRowsOf(luid, table, ::DeleteIpForwardEntry2);
}

void removeAddresses(const NET_LUID& luid) {
    PMIB_UNICASTIPADDRESS_TABLE table = nullptr;
    if (::GetUnicastIpAddressTable(AF_UNSPEC, &table) == NO_ERROR)
        removeRowsOf(luid, table, ::DeleteUnicastIpAddressEntry);
}

SetInterfaceDnsSettingsFn dnsSettingsCall() {
    HMODULE module = ::GetModuleHandleW(L"iphlpapi.dll");
    return module ? reinterpret_cast<SetInterfaceDnsSettingsFn>(reinterpret_cast<void*>(
                        ::GetProcAddress(module, "SetInterfaceDnsSettings")))
                  : nullptr;
}

// Before Windows 10 1809: the interface's NameServer value, which the DNS client reads again
// when told its parameters changed.
DWORD setDnsInRegistry(const GUID& guid, bool v6, const std::wstring& servers) {
    wchar_t guidText[40] = {};
    if (::StringFromGUID2(guid, guidText, 40) == 0)
        return ERROR_INVALID_PARAMETER;
    const std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") +
                             (v6 ? L"Tcpip6" : L"Tcpip") + L"\\Parameters\\Interfaces\\" + guidText;
    const DWORD bytes = static_cast<DWORD>((servers.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"NameServer", REG_SZ,
                                             servers.c_str(), bytes);
    if (status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    if (SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)) {
        if (SC_HANDLE dnsClient = ::OpenServiceW(manager, L"Dnscache", SERVICE_PAUSE_CONTINUE)) {
            SERVICE_STATUS ignored{};
            ::ControlService(dnsClient, SERVICE_CONTROL_PARAMCHANGE, &ignored);
            ::CloseServiceHandle(dnsClient);
        }
        ::CloseServiceHandle(manager);
    }
    return ERROR_SUCCESS;
}

DWORD setDns(const NET_LUID& luid, bool v6, std::wstring servers) {
    GUID guid{};
    if (const DWORD status = ::ConvertInterfaceLuidToGuid(&luid, &guid); status != NO_ERROR)
        return status;
    if (const SetInterfaceDnsSettingsFn call = dnsSettingsCall()) {
        DnsInterfaceSettings settings{};
        settings.Version = kDnsInterfaceSettingsVersion1;
        settings.Flags = kDnsSettingNameServer | (v6 ? kDnsSettingIpv6 : 0);
        settings.NameServer = servers.data();
        return call(guid, &settings);
    }
    return setDnsInRegistry(guid, v6, servers);
}

class IpHelperSetup final : public NetworkSetup {
public:
    DWORD apply(const NET_LUID& luid, const NetworkPlan& plan) override {
        for (const bool v6 : {false, true}) {
            if (!(v6 ? plan.usesV6 : plan.usesV4))
                continue;
            const ADDRESS_FAMILY family = v6 ? AF_INET6 : AF_INET;
            if (const DWORD status = waitForInterface(luid, family); status != NO_ERROR)
                return status;
            const bool defaultRoute = v6 ? plan.defaultRouteV6 : plan.defaultRouteV4;
            if (const DWORD status = configureInterface(luid, family, plan, defaultRoute);
                status != NO_ERROR)
                return status;
        }
        for (const wgquick::Prefix& address : plan.addresses) {
            if (const DWORD status = addAddress(luid, address); status != NO_ERROR)
                return status;
        }
        for (const wgquick::Prefix& route : plan.routes) {
            if (const DWORD status = addRoute(luid, route); status != NO_ERROR)
                return status;
        }
        if (!plan.dnsV4.empty()) {
            if (const DWORD status = setDns(luid, false, serverList(plan.dnsV4));
                status != NO_ERROR)
                return status;
        }
        if (!plan.dnsV6.empty()) {
            if (const DWORD status = setDns(luid, true, serverList(plan.dnsV6)); status != NO_ERROR)
                return status;
        }
        return NO_ERROR;
    }

    void remove(const NET_LUID& luid, const NetworkPlan& plan) override {
        removeRoutes(luid);
        removeAddresses(luid);
        if (!plan.dnsV4.empty())
            setDns(luid, false, std::wstring());
        if (!plan.dnsV6.empty())
            setDns(luid, true, std::wstring());
    }
};

} // namespace

std::unique_ptr<NetworkSetup> makeNetworkSetup() {
    return std::make_unique<IpHelperSetup>();
}

} // namespace tolvane::wintunnel
