#pragma once

// Stand-ins for the engine, the plug-ins and the title-bar call append one line per event to the
// file named by TOLVANE_STAND_IN_LOG, so the test reads what the program did and in which order.

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

inline void StandInLog(const char* format, ...) {
    const wchar_t* path = _wgetenv(L"TOLVANE_STAND_IN_LOG");
    if (!path)
        return;
    FILE* file = _wfopen(path, L"ab");
    if (!file)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(file, format, arguments);
    va_end(arguments);
    std::fputc('\n', file);
    std::fclose(file);
}

inline bool StandInOption(const wchar_t* name, const wchar_t* value) {
    const wchar_t* actual = _wgetenv(name);
    return actual && wcscmp(actual, value) == 0;
}

// Text of a UTF-16 path for the log.
inline const char* StandInUtf8(const wchar_t* text, char* buffer, int size) {
    if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, size, nullptr, nullptr))
        buffer[0] = '\0';
    return buffer;
}

// Commands the test's probe sends to the stand-in engine's view window.
#define TOLVANE_STAND_IN_CONTROL L"TolvaneStandInControl"
#define TOLVANE_STAND_IN_DPI_CHANGE 1 // lparam: x, y, width, height as 16-bit fields
