#pragma once

#include "engine_api.h"

#include <string>

// The engine library, loaded once per process from "data" beside the executable.
struct EngineLibrary {
    TolvaneCreateViewControllerFn create_view_controller = nullptr;
    TolvaneDestroyViewControllerFn destroy_view_controller = nullptr;
    TolvaneGetViewFn get_view = nullptr;
    TolvaneGetViewWindowFn get_view_window = nullptr;
    TolvaneHandleTopLevelMessageFn handle_top_level_message = nullptr;
    TolvaneSetNextFrameCallbackFn set_next_frame_callback = nullptr;
    TolvaneForceRedrawFn force_redraw = nullptr;
    TolvaneReloadSystemFontsFn reload_system_fonts = nullptr;
    TolvaneGetDpiForMonitorFn get_dpi_for_monitor = nullptr;
    TolvaneResyncOutputStreamsFn resync_output_streams = nullptr;
    TolvaneGetRegistrarFn get_registrar = nullptr;

    // Loads the library by absolute path (never through the search path) and resolves every
    // function. On failure returns nullptr and sets error to a line for standard error.
    static const EngineLibrary* Load(const std::wstring& path, std::string& error);
    // The library loaded by Load, or nullptr.
    static const EngineLibrary* Get();
};

// Owns a running engine and its view, as the engine's client wrapper would.
class ViewController {
public:
    // Writes "Failed to create view controller." to standard error when the engine or its view
    // cannot be made; engine() is then nullptr.
    ViewController(int width, int height, const TolvaneEngineProject& project);
    ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    TolvaneViewController* engine() const { return controller_; }
    TolvaneView* view() const { return view_; }
    HWND view_window() const;
    TolvanePluginRegistrar* registrar(const char* plugin_name) const;

private:
    const EngineLibrary* library_;
    TolvaneViewController* controller_ = nullptr;
    TolvaneView* view_ = nullptr;
};
