#pragma once

#include "state/container.h"

#include <QCoro/QCoroTask>

namespace tolvane {

// The home-screen status tile. The desktop has no such tile, so updates go nowhere.
class HomeWidgetBridge {
public:
    bool available() const { return m_available; }

    // When the application resumes (`foreground` true) and when it is hidden (false).
    QCoro::Task<void> push(bool foreground);

private:
    const bool m_available = false;
};

inline const state::ValueProvider<HomeWidgetBridge> homeWidgetBridgeProvider{
    "homeWidgetBridgeProvider", [](state::Ref&) { return std::make_shared<HomeWidgetBridge>(); }};

} // namespace tolvane
