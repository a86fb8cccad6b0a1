#pragma once

#include "state/container.h"

#include <QCoro/QCoroTask>

namespace tolvane {

// Live activities (the connection shown on a lock screen). None exist on the desktop.
class LiveActivityService {
public:
    bool available() const { return m_available; }

    // When the lifecycle observer starts.
    QCoro::Task<void> start();

private:
    const bool m_available = false;
};

inline const state::ValueProvider<LiveActivityService> liveActivityServiceProvider{
    "liveActivityServiceProvider",
    [](state::Ref&) { return std::make_shared<LiveActivityService>(); }};

} // namespace tolvane
