#include "windows_window_manager.h"

#include "tolvane/platform/registry.h"

namespace tolvane::windows {

void publishWindow(std::unique_ptr<WindowCore> core) {
    using namespace tolvane::platform;
    auto window = std::make_unique<plugins::WindowsWindowManager>(std::move(core));
    auto lifecycle = std::make_unique<plugins::WindowsLifecycle>();
    window->setLifecycle(lifecycle.get());
    PluginRegistry& registry = PluginRegistry::global();
    registry.add(QString::fromLatin1(facility::windowManager), std::move(window));
    registry.add(QString::fromLatin1(facility::lifecycle), std::move(lifecycle));
}

} // namespace tolvane::windows
