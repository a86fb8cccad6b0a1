#include "plugin_registrant.h"

#include "engine_library.h"

// The push-messaging core is linked into the program; the other plug-ins are libraries the
// program imports at load time, so it does not start without them. Package information is not
// one of the application's seven: it comes after them, so that their order stays as it is.
extern "C" {
void tolvane_push_core_register(TolvanePluginRegistrar* registrar);
__declspec(dllimport) void tolvane_secure_storage_register(TolvanePluginRegistrar* registrar);
__declspec(dllimport) void tolvane_screen_info_register(TolvanePluginRegistrar* registrar);
__declspec(dllimport) void tolvane_tray_register(TolvanePluginRegistrar* registrar);
__declspec(dllimport) void tolvane_url_launcher_register(TolvanePluginRegistrar* registrar);
__declspec(dllimport) void tolvane_window_manager_register(TolvanePluginRegistrar* registrar);
__declspec(dllimport) void tolvane_wireguard_tunnel_register(TolvanePluginRegistrar* registrar);
__declspec(dllimport) void tolvane_package_info_register(TolvanePluginRegistrar* registrar);
}

void RegisterPlugins(ViewController& view_controller) {
    struct Plugin {
        const char* name;
        TolvanePluginRegisterFn register_with;
    };
    static constexpr Plugin kPlugins[] = {
        {"push_core", tolvane_push_core_register},
        {"secure_storage", tolvane_secure_storage_register},
        {"screen_info", tolvane_screen_info_register},
        {"tray", tolvane_tray_register},
        {"url_launcher", tolvane_url_launcher_register},
        {"window_manager", tolvane_window_manager_register},
        {"wireguard_tunnel", tolvane_wireguard_tunnel_register},
        {"package_info", tolvane_package_info_register},
    };
    for (const Plugin& plugin : kPlugins)
        plugin.register_with(view_controller.registrar(plugin.name));
}
