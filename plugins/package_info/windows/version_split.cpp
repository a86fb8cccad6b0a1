#include "version_block.h"

// Plain C++, apart from the Win32 reader, so the adapter splits names on every platform.

namespace tolvane::windows {

VersionName splitVersionName(const std::string& productVersion) {
    const size_t plus = productVersion.find('+');
    if (plus == std::string::npos)
        return {productVersion, {}};
    return {productVersion.substr(0, plus), productVersion.substr(plus + 1)};
}

} // namespace tolvane::windows
