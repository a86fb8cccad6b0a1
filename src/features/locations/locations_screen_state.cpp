#include "features/locations/locations_screen_state.h"

#include "app/router/router_provider.h"
#include "core/locations/locations_providers.h"
#include "core/vpn/vpn_controller.h"
#include "state/detach.h"
#include "tolvane/platform/log.h"

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace tolvane {

LocationsScreenState::LocationsScreenState(QObject* parent)
    : LocationsScreenState(state::Container::scope(), parent) {}

LocationsScreenState::LocationsScreenState(state::Container& container, QObject* parent)
    : ScreenState(container, parent) {
    // Listening builds the entries: the list is fetched and measured while the screen shows.
    m_locationsSubscription =
        container.listen(locationsProvider, [this](const auto&, const auto&) { rebuild(); });
    m_latencySubscription =
        container.listen(latencyProvider, [this](const auto&, const auto&) { rebuild(); });
    m_selectedSubscription =
        container.listen(selectedLocationProvider, [this](const auto&, const auto&) { rebuild(); });
    rebuild();
}

LocationsScreenState::~LocationsScreenState() = default;

void LocationsScreenState::setSearchText(const QString& text) {
    const QString query = searchQuery(text);
    if (query == m_query)
        return;
    m_query = query;
    rebuild();
}

void LocationsScreenState::retry() {
    container().invalidate(locationsProvider);
}

void LocationsScreenState::pick(const QString& locationId) {
    for (const LocationTile& tile : m_model.tiles()) {
        if (tile.location.id() != locationId)
            continue;
        if (tile.online())
            detach("location pick", pickLocation(tile.location));
        return;
    }
}

int LocationsScreenState::entranceDelay(int position) {
    const auto delay = kEntranceStep * std::max(0, position);
    return int(std::min(delay, kEntranceMaxDelay).count());
}

QCoro::Task<void> LocationsScreenState::pickLocation(VpnLocation location) {
    // Everything after the pop works on the container alone: the screen is going away.
    state::Container& container = this->container();
    container.set(selectedLocationProvider, std::optional<VpnLocation>(location));
    const VpnPhase phase = container.read(vpnControllerProvider).phase();
    Router& router = container.read(routerProvider);
    if (!router.pop())
        router.navigate(u"/home"_s);
    if (phase != VpnPhase::Connected && phase != VpnPhase::Connecting)
        co_return;

    VpnController& controller = container.notifier(vpnControllerProvider);
    co_await controller.disconnect();
    try {
        co_await controller.connect(std::move(location));
    } catch (const std::exception& e) {
        // The controller's state shows the failure; the home screen's error card reads it.
        qCInfo(lcUi()) << "connect after a location pick failed:" << e.what();
    } catch (...) {
        qCInfo(lcUi()) << "connect after a location pick failed";
    }
}

void LocationsScreenState::rebuild() {
    const auto locations = container().read(locationsProvider);
    const auto latency = container().read(latencyProvider);
    const std::optional<VpnLocation> selected = container().read(selectedLocationProvider);

    Body body = Body::Loading;
    if (const QList<VpnLocation>* list = locations.valueOrNull()) {
        // Until the measurements are in (or after they failed) the map reads as empty.
        const LatencyMap* measured = latency.valueOrNull();
        m_model.setTiles(locationTiles(*list, measured ? *measured : LatencyMap{}, m_query,
                                       selected ? std::optional(selected->id()) : std::nullopt));
        body = m_model.rowCount() > 0 ? Body::List : Body::Empty;
    } else {
        m_model.setTiles({});
        if (locations.hasError())
            body = Body::Failed;
    }
    m_body = body;
    Q_EMIT changed();
}

} // namespace tolvane
