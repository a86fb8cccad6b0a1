#pragma once

namespace tolvane::platform {
class PluginRegistry;
}

// Registers every linked plug-in, in the fixed order the application expects.
void registerPlugins(tolvane::platform::PluginRegistry& registry);
