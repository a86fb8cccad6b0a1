#pragma once

// What the Windows package-information plug-in's Qt side takes from its core: the program's
// version block. Plain C++, so the adapter builds and is tested anywhere against a fake reader.

#include "version_block.h"

#include <functional>

namespace tolvane::windows {

// The version block of the running program, or nothing when it has none.
using VersionReader = std::function<std::optional<VersionBlock>()>;

// Hands the reader to the application's side: the adapter joins the plug-in registry. The
// Windows build links the Qt definition; the Wine tests link a driver of their own.
void publishPackageInfo(VersionReader reader);

} // namespace tolvane::windows
