#pragma once

#include "state/container.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tolvane {

// Usage analytics. There is no analytics backend on the desktop, so `enabled` is false and every
// event completes at once without effect.
class AnalyticsService {
public:
    bool enabled() const { return m_enabled; }

    // After a tunnel came up; callers do not wait for it.
    QCoro::Task<void> vpnConnect(std::optional<QString> countryCode, QString plan, bool quick);

private:
    const bool m_enabled = false;
};

inline const state::ValueProvider<AnalyticsService> analyticsServiceProvider{
    "analyticsServiceProvider", [](state::Ref&) { return std::make_shared<AnalyticsService>(); }};

} // namespace tolvane
