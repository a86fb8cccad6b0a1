#include "utils.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <io.h>
#include <ios>

namespace {

// The longest command-line argument Windows can pass.
constexpr size_t kMaxArgumentLength = 32767;

bool StreamConnected(FILE* stream) {
    const int descriptor = _fileno(stream);
    return descriptor >= 0 && _get_osfhandle(descriptor) >= 0;
}

// Points a standard stream at the console unless it already goes somewhere (a file or a pipe the
// caller redirected it to).
void ReopenOnConsole(FILE* stream) {
    if (StreamConnected(stream))
        return;
    FILE* unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stream) != 0)
        _dup2(_fileno(stdout), _fileno(stream));
}

} // namespace

void SetUpConsole(void (*resync)()) {
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        // A GUI program's streams are not connected to the console it attached to.
        ReopenOnConsole(stdout);
        ReopenOnConsole(stderr);
        return;
    }
    if (!::IsDebuggerPresent() || !::AllocConsole())
        return;
    FILE* unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios_base::sync_with_stdio();
    if (resync)
        resync();
}

std::vector<std::string> GetCommandLineArguments() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv)
        return {};
    std::vector<std::string> arguments;
    // The first entry is the program path.
    for (int i = 1; i < argc; ++i)
        arguments.push_back(Utf8FromUtf16(argv[i]));
    ::LocalFree(argv);
    return arguments;
}

std::string Utf8FromUtf16(const wchar_t* utf16_string) {
    if (!utf16_string)
        return {};
    const int input_length = static_cast<int>(wcsnlen(utf16_string, kMaxArgumentLength));
    if (input_length == 0)
        return {};
    const int target_length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string,
                                                    input_length, nullptr, 0, nullptr, nullptr);
    if (target_length <= 0)
        return {};
    std::string utf8_string(static_cast<size_t>(target_length), '\0');
    const int converted =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string, input_length,
                              utf8_string.data(), target_length, nullptr, nullptr);
    if (converted != target_length)
        return {};
    return utf8_string;
}

std::wstring GetExecutableDirectory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}
