#include "windows_secure_storage.h"

#include "tolvane/platform/registry.h"

namespace tolvane::windows {

void publishSecretStore(std::unique_ptr<SecretStoreCore> core) {
    platform::PluginRegistry::global().add(
        QString::fromLatin1(platform::facility::secureStorage),
        std::make_unique<plugins::WindowsSecureStorage>(std::move(core)));
}

} // namespace tolvane::windows
