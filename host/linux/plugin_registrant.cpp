#include "plugin_registrant.h"

#include "tolvane/platform/registry.h"

// Each plug-in library exports tolvane_register_<name>(PluginRegistry&).
#define TOLVANE_DECLARE_PLUGIN(name)                                                               \
    void tolvane_register_##name(tolvane::platform::PluginRegistry& registry);

#ifdef TOLVANE_PLUGIN_PUSH_CORE
TOLVANE_DECLARE_PLUGIN(push_core)
#endif
#ifdef TOLVANE_PLUGIN_SECURE_STORAGE
TOLVANE_DECLARE_PLUGIN(secure_storage)
#endif
#ifdef TOLVANE_PLUGIN_SCREEN_INFO
TOLVANE_DECLARE_PLUGIN(screen_info)
#endif
#ifdef TOLVANE_PLUGIN_TRAY
TOLVANE_DECLARE_PLUGIN(tray)
#endif
#ifdef TOLVANE_PLUGIN_URL_LAUNCHER
TOLVANE_DECLARE_PLUGIN(url_launcher)
#endif
#ifdef TOLVANE_PLUGIN_WINDOW_MANAGER
TOLVANE_DECLARE_PLUGIN(window_manager)
#endif
#ifdef TOLVANE_PLUGIN_WIREGUARD_TUNNEL
TOLVANE_DECLARE_PLUGIN(wireguard_tunnel)
#endif
#ifdef TOLVANE_PLUGIN_PACKAGE_INFO
TOLVANE_DECLARE_PLUGIN(package_info)
#endif

void registerPlugins(tolvane::platform::PluginRegistry& registry) {
    [[maybe_unused]] auto& r = registry;
#ifdef TOLVANE_PLUGIN_PUSH_CORE
    tolvane_register_push_core(r);
#endif
#ifdef TOLVANE_PLUGIN_SECURE_STORAGE
    tolvane_register_secure_storage(r);
#endif
#ifdef TOLVANE_PLUGIN_SCREEN_INFO
    tolvane_register_screen_info(r);
#endif
#ifdef TOLVANE_PLUGIN_TRAY
    tolvane_register_tray(r);
#endif
#ifdef TOLVANE_PLUGIN_URL_LAUNCHER
    tolvane_register_url_launcher(r);
#endif
#ifdef TOLVANE_PLUGIN_WINDOW_MANAGER
    tolvane_register_window_manager(r);
#endif
#ifdef TOLVANE_PLUGIN_WIREGUARD_TUNNEL
    tolvane_register_wireguard_tunnel(r);
#endif
    // Not one of the application's seven: after them, so that their order stays as it is (the
    // Windows program does the same).
#ifdef TOLVANE_PLUGIN_PACKAGE_INFO
    tolvane_register_package_info(r);
#endif
}
