// The tests' network setup for the tunnel service (test only): Wine aborts on IP Helper's
// writes, so this build of the service writes what it would set to network_setup.log beside the
// program instead. network_setup.script beside it, holding "fail ERROR", fails the setup.

#include "network_setup.h"

#include <cstdio>
#include <string>

namespace tolvane::wintunnel {

namespace {

std::wstring besideTheProgram(const wchar_t* file) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path);
    return directory.substr(0, directory.find_last_of(L'\\') + 1) + file;
}

void record(const std::string& line) {
    FILE* file = _wfopen(besideTheProgram(L"network_setup.log").c_str(), L"ab");
    if (!file)
        return;
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
}

template <class List, class Format>
std::string joined(const List& items, Format format) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty())
            text += ',';
        text += format(item);
    }
    return text.empty() ? "-" : text;
}

std::string luidText(const NET_LUID& luid) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(luid.Value));
    return text;
}

class RecordingSetup final : public NetworkSetup {
public:
    DWORD apply(const NET_LUID& luid, const NetworkPlan& plan) override {
        std::string families;
        if (plan.defaultRouteV4)
            families += "v4";
        if (plan.defaultRouteV6)
            families += families.empty() ? "v6" : ",v6";
        record("apply luid=" + luidText(luid) +
               " addresses=" + joined(plan.addresses, wgquick::formatPrefix) +
               " routes=" + joined(plan.routes, wgquick::formatPrefix) +
               " dns4=" + joined(plan.dnsV4, wgquick::formatAddress) + " dns6=" +
               joined(plan.dnsV6, wgquick::formatAddress) + " mtu=" + std::to_string(plan.mtu) +
               " default-route=" + (families.empty() ? "-" : families));
        unsigned long error = 0;
        FILE* script = _wfopen(besideTheProgram(L"network_setup.script").c_str(), L"rb");
        const bool fails = script && std::fscanf(script, "fail %lu", &error) == 1;
        if (script)
            std::fclose(script);
        if (fails) {
            record("apply failed " + std::to_string(error));
            return error;
        }
        return ERROR_SUCCESS;
    }

    void remove(const NET_LUID& luid, const NetworkPlan&) override {
        record("remove luid=" + luidText(luid));
    }
};

} // namespace

std::unique_ptr<NetworkSetup> makeNetworkSetup() {
    return std::make_unique<RecordingSetup>();
}

} // namespace tolvane::wintunnel
