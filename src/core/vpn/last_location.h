#pragma once

#include "core/models/models.h"
#include "state/container.h"

#include <optional>

namespace tolvane {

// The location of the last successful connection, as stored. The tunnel controller stores it and
// refreshes this provider on every connect, wherever the connect was asked for.
extern const state::FutureProvider<std::optional<VpnLocation>> lastLocationProvider;

} // namespace tolvane
