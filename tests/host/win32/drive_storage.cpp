// The secure storage plug-in's driver (test only).
//
//   write KEY VALUE     logs "secure_storage write ok|error NAME CODE"
//   read KEY            logs "secure_storage read value VALUE|none|error NAME CODE"
//   remove KEY          logs "secure_storage remove ok|error NAME CODE"

#include "plugin_driver.h"
#include "secret_status_name.h"
#include "stand_in_log.h"

namespace tolvane::windows {

void publishSecretStore(std::unique_ptr<SecretStoreCore> core) {
    auto* store = core.release(); // for the process's life
    test::startDriver(L"secure_storage", [store](const std::wstring& command,
                                                 const std::wstring& argument) {
        const auto [key, value] = test::splitFirst(argument);
        if (command == L"write") {
            StandInLog("secure_storage write %s", test::describe(store->write(key, value)).c_str());
        } else if (command == L"read") {
            std::optional<std::wstring> read;
            const SecretStatus status = store->read(key, read);
            const std::string answer = !status ? test::describe(status)
                                       : read  ? "value " + test::utf8(*read)
                                               : std::string("none");
            StandInLog("secure_storage read %s", answer.c_str());
        } else if (command == L"remove") {
            StandInLog("secure_storage remove %s", test::describe(store->remove(key)).c_str());
        } else {
            return false;
        }
        return true;
    });
    StandInLog("published secure_storage");
}

} // namespace tolvane::windows
