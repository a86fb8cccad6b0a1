#include "keychain_storage.h"

#include "tolvane/platform/registry.h"

using namespace Qt::StringLiterals;

Q_DECL_EXPORT void tolvane_register_secure_storage(tolvane::platform::PluginRegistry& registry) {
    registry.add(QString::fromLatin1(tolvane::platform::facility::secureStorage),
                 std::make_unique<tolvane::plugins::KeychainStorage>(u"com.tolvanevpn.app"_s));
}
