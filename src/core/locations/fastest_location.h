#pragma once

#include "core/locations/locations_providers.h"
#include "core/models/models.h"
#include "state/container.h"

#include <optional>

namespace tolvane {

// The location to connect to when the user chose none: the lowest latency among locations that
// are not at capacity, the earlier one on a tie; none while the list or the measurements are not
// there (the service then chooses).
std::optional<VpnLocation> fastestLocation(const QList<VpnLocation>* locations,
                                           const LatencyMap* latency);
// The same, read from the state container.
std::optional<VpnLocation> fastestLocation(state::Container& container);

} // namespace tolvane
