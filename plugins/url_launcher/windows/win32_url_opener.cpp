#include "win32_url_opener.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

namespace tolvane::windows {
namespace {

constexpr wchar_t kScheme[] = L"https://";
constexpr size_t kSchemeLength = 8;

bool isHex(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// Unreserved characters, delimiters and sub-delimiters: what a URL holds as it is.
bool isUrlCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           (c != 0 && std::wcschr(L"-._~:/?#[]@!$&'()*+,;=", c));
}

void appendEscaped(std::wstring& out, unsigned byte) {
    constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    out += L'%';
    out += kDigits[(byte >> 4) & 0xf];
    out += kDigits[byte & 0xf];
}

void appendUtf8Escaped(std::wstring& out, char32_t point) {
    if (point < 0x800) {
        appendEscaped(out, 0xc0 | (point >> 6));
    } else if (point < 0x10000) {
        appendEscaped(out, 0xe0 | (point >> 12));
        appendEscaped(out, 0x80 | ((point >> 6) & 0x3f));
    } else {
        appendEscaped(out, 0xf0 | (point >> 18));
        appendEscaped(out, 0x80 | ((point >> 12) & 0x3f));
        appendEscaped(out, 0x80 | ((point >> 6) & 0x3f));
    }
    appendEscaped(out, 0x80 | (point & 0x3f));
}

// The host of "https://authority/…": after any user part, before any port.
bool hasHost(const std::wstring& url) {
    const size_t end = url.find_first_of(L"/?#", kSchemeLength);
    std::wstring authority = url.substr(kSchemeLength, end - kSchemeLength);
    const size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == L'[') {
        const size_t close = authority.find(L']');
        return close != std::wstring::npos && close > 1;
    }
    return !authority.empty() && authority.front() != L':';
}

} // namespace

std::optional<std::wstring> Win32UrlOpener::shellAddress(const std::wstring& url) {
    if (url.size() <= kSchemeLength || _wcsnicmp(url.c_str(), kScheme, kSchemeLength) != 0 ||
        !hasHost(url))
        return std::nullopt;
    std::wstring out = kScheme;
    for (size_t i = kSchemeLength; i < url.size(); ++i) {
        const wchar_t c = url[i];
        if (c == L'%') {
            const bool escape = i + 2 < url.size() && isHex(url[i + 1]) && isHex(url[i + 2]);
            if (escape)
                out += c;
            else
                appendEscaped(out, '%');
        } else if (c < 0x80) {
            if (isUrlCharacter(c))
                out += c;
            else
                appendEscaped(out, static_cast<unsigned>(c));
        } else if (IS_HIGH_SURROGATE(c) && i + 1 < url.size() && IS_LOW_SURROGATE(url[i + 1])) {
            const char32_t point = 0x10000 + ((static_cast<char32_t>(c) - 0xd800) << 10) +
                                   (static_cast<char32_t>(url[i + 1]) - 0xdc00);
            appendUtf8Escaped(out, point);
            ++i;
        } else if (IS_HIGH_SURROGATE(c) || IS_LOW_SURROGATE(c)) {
            return std::nullopt; // half a character
        } else {
            appendUtf8Escaped(out, static_cast<char32_t>(c));
        }
    }
    return out;
}

bool Win32UrlOpener::open(const std::wstring& url) {
    const std::optional<std::wstring> address = shellAddress(url);
    if (!address)
        return false;
    HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", address->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values above 32 mean the handler was started.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace tolvane::windows
