#include "version_block.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace tolvane::windows {
namespace {

std::string toUtf8(const wchar_t* text, UINT length) {
    if (length == 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), size, nullptr,
                        nullptr);
    // The stored length counts the terminating zero.
    while (!result.empty() && result.back() == '\0')
        result.pop_back();
    return result;
}

std::string stringValue(const std::vector<BYTE>& data, const wchar_t* prefix, const wchar_t* name) {
    const std::wstring path = std::wstring(prefix) + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), path.c_str(), &value, &length) || !value)
        return {};
    return toUtf8(static_cast<const wchar_t*>(value), length);
}

} // namespace

std::optional<VersionBlock> readVersionBlock(const std::wstring& executablePath) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(executablePath.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(executablePath.c_str(), 0, size, data.data()))
        return std::nullopt;

    struct Translation {
        WORD language;
        WORD codePage;
    };
    void* translations = nullptr;
    UINT translationsLength = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &translations,
                        &translationsLength) ||
        translationsLength < sizeof(Translation))
        return std::nullopt;
    const auto* first = static_cast<const Translation*>(translations);
    wchar_t prefix[64];
    swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", first->language, first->codePage);

    VersionBlock block;
    block.fileDescription = stringValue(data, prefix, L"FileDescription");
    block.internalName = stringValue(data, prefix, L"InternalName");
    block.productName = stringValue(data, prefix, L"ProductName");
    block.originalFilename = stringValue(data, prefix, L"OriginalFilename");
    block.fileVersion = stringValue(data, prefix, L"FileVersion");
    block.productVersion = stringValue(data, prefix, L"ProductVersion");
    return block;
}

std::optional<VersionBlock> readOwnVersionBlock() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            return readVersionBlock(path);
        }
        path.resize(path.size() * 2);
    }
}

} // namespace tolvane::windows
