#pragma once

#include "tolvane/platform/export.h"

#include <QtGlobal>

#include <optional>

namespace tolvane::platform {

// The process's limits on open descriptors (sockets count among them).
struct DescriptorLimits {
    quint64 soft = 0;
    quint64 hard = 0;
};

// None where the system has no such per-process limit.
TOLVANE_PLATFORM_EXPORT std::optional<DescriptorLimits> descriptorLimits();

// Raises the soft limit toward the hard one, so that probing a long location list is not cut
// short by the usual soft limit of 1024; answers the limits in force afterwards. Failures are
// logged and leave the limits as they were.
TOLVANE_PLATFORM_EXPORT std::optional<DescriptorLimits> raiseDescriptorLimit();

// Descriptors the process has open now; none when that cannot be told.
TOLVANE_PLATFORM_EXPORT std::optional<quint64> openDescriptorCount();

} // namespace tolvane::platform
