#include "core/telemetry_no_ops/home_widget_bridge.h"

namespace tolvane {

QCoro::Task<void> HomeWidgetBridge::push(bool foreground) {
    Q_UNUSED(foreground)
    co_return; // no tile to update on this platform
}

} // namespace tolvane
