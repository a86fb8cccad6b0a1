#pragma once

// Reads an executable's version block. Plain Win32 and the standard library, so it builds and is
// tested without Qt; the package-information facility wraps it.

#include <optional>
#include <string>

namespace tolvane::windows {

// The string values of the block's first translation, as UTF-8; empty when absent.
struct VersionBlock {
    std::string fileDescription;
    std::string internalName;
    std::string productName;
    std::string originalFilename;
    std::string fileVersion;
    std::string productVersion;
};

// Nothing when the file has no readable version block.
std::optional<VersionBlock> readVersionBlock(const std::wstring& executablePath);

// The version block of the running program.
std::optional<VersionBlock> readOwnVersionBlock();

// "1.0.3+2" → version "1.0.3", build number "2". Without '+', the whole text is the version.
struct VersionName {
    std::string version;
    std::string buildNumber;
};
VersionName splitVersionName(const std::string& productVersion);

} // namespace tolvane::windows
