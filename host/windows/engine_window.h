#pragma once

#include "engine_library.h"
#include "win32_window.h"

#include <memory>
#include <string>
#include <vector>

// Where the engine finds the application, and what it hands the application's entry point.
struct EngineProject {
    std::wstring assets_path;
    std::wstring icu_data_path;
    std::wstring app_library_path;
    std::vector<std::string> arguments; // UTF-8, without the program path

    // The paths inside "data" beside the executable.
    static EngineProject FromDataDirectory(const std::wstring& executable_directory);
};

// The main window: hosts the engine's view and lets the engine and its plug-ins see every message.
class EngineWindow : public Win32Window {
public:
    explicit EngineWindow(EngineProject project);
    ~EngineWindow() override;

protected:
    bool OnCreate() override;
    void OnDestroy() override;
    LRESULT MessageHandler(HWND window, UINT message, WPARAM wparam,
                           LPARAM lparam) noexcept override;

private:
    EngineProject project_;
    std::unique_ptr<ViewController> view_controller_;
};
