#include "core/vpn/last_location.h"

#include "core/storage/secure_store.h"

#include "tolvane/platform/log.h"

namespace tolvane {

const state::FutureProvider<std::optional<VpnLocation>> lastLocationProvider{
    "lastLocationProvider", [](state::Ref& ref) -> QCoro::Task<std::optional<VpnLocation>> {
        SecureStore& store = ref.watch(secureStoreProvider);
        std::optional<VpnLocation> location;
        try {
            if (const std::optional<QJsonObject> json = co_await store.lastLocation())
                location = VpnLocation::fromJson(*json);
        } catch (...) {
            // An unreadable stored location reads as none.
            qCWarning(lcStore()).noquote() << "last location unreadable:" << describeException();
        }
        co_return location;
    }};

} // namespace tolvane
