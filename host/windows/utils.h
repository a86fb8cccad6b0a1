#pragma once

#include <string>
#include <vector>

// Output for a program started from a console or under a debugger: attaches to the parent's
// console; with a debugger present and no parent console, allocates one. resync (may be null) lets
// the engine's own output follow the reopened streams.
void SetUpConsole(void (*resync)());

// The process's command line split by the system's rules, without the program path, as UTF-8.
std::vector<std::string> GetCommandLineArguments();

// UTF-16 to UTF-8, at most 32767 characters of input; empty when the text does not convert.
std::string Utf8FromUtf16(const wchar_t* utf16_string);

// The directory of the running executable, without a trailing separator.
std::wstring GetExecutableDirectory();
