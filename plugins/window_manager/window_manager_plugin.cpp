#include "quick_window_manager.h"

#include "tolvane/platform/registry.h"

Q_DECL_EXPORT void tolvane_register_window_manager(tolvane::platform::PluginRegistry& registry) {
    using namespace tolvane;
    registry.add(QString::fromLatin1(platform::facility::windowManager),
                 std::make_unique<plugins::QuickWindowManager>());
    registry.add(QString::fromLatin1(platform::facility::lifecycle),
                 std::make_unique<plugins::ApplicationStateLifecycle>());
}
