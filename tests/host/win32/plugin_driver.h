#pragma once

// The application's stand-in inside the program under test (test only). The cross-built real
// plug-ins link a driver in place of their Qt adapter: it takes the core the plug-in's entry
// point publishes, logs the core's events to the stand-in log and carries out commands that the
// probe sends as WM_COPYDATA (UTF-8 "command argument") to a message-only window of class
// TolvanePluginDriver named after the plug-in. Answers go to the log as "<plug-in> <text>".

#include <windows.h>

#include <functional>
#include <string>

namespace tolvane::test {

// Returns false for a command it does not know.
using DriverCommand =
    std::function<bool(const std::wstring& command, const std::wstring& argument)>;

// Makes the plug-in's control window on the calling thread (the program's UI thread).
void startDriver(const wchar_t* plugin, DriverCommand handle);

std::string utf8(const std::wstring& text);
std::wstring wide(const std::string& text);

// "first rest": the text before the first space, and the text after it.
std::pair<std::wstring, std::wstring> splitFirst(const std::wstring& text);

} // namespace tolvane::test
