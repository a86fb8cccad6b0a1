#pragma once

namespace tolvane {

// Registers every QML module with the QML type system: the shell's (Tolvane and the modules it
// imports) and each screen's (Tolvane.Auth, …). Generated from the list the build collects.
void registerQmlModules();

} // namespace tolvane
