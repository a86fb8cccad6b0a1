#pragma once

namespace tolvane {

// Registers the QML module of every feature library (Tolvane.Auth, …) with the QML type system.
// Generated from the list of features in src/features/CMakeLists.txt.
void registerFeatureModules();

} // namespace tolvane
