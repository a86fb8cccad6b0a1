// The secure storage plug-in's entry point, which the Windows program imports and calls once,
// on its UI thread. It needs nothing from the registrar.

#include "engine_api.h"
#include "win32_secret_store.h"

extern "C" __declspec(dllexport) void tolvane_secure_storage_register(TolvanePluginRegistrar*) {
    using tolvane::windows::Win32SecretStore;
    tolvane::windows::publishSecretStore(std::make_unique<Win32SecretStore>(
        Win32SecretStore::kProductPrefix, Win32SecretStore::kProductRegistryKey));
}
