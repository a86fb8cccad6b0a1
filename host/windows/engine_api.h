#pragma once

// The UI engine as the Windows host sees it: a plain C interface, so the host, the engine library
// and the plug-in libraries need not share a compiler or a C++ runtime. The host loads the engine
// library by absolute path and resolves every function below by name.

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the engine runs, all paths absolute. argv holds UTF-8 strings without the program path.
typedef struct TolvaneEngineProject {
    const wchar_t* assets_path;
    const wchar_t* icu_data_path;
    const wchar_t* app_library_path;
    int argc;
    const char* const* argv;
} TolvaneEngineProject;

typedef struct TolvaneViewController TolvaneViewController;
typedef struct TolvaneView TolvaneView;

// A plug-in's handler for the main window's messages. Returns nonzero when it handled the message;
// the host then returns *result from its window procedure.
typedef int (*TolvaneTopLevelMessageHandler)(void* user, HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam, LRESULT* result);

// Handed to a plug-in's registration function. A table of functions rather than exported symbols:
// plug-in libraries are imported by the host at load time and never link against the engine.
typedef struct TolvanePluginRegistrar TolvanePluginRegistrar;
struct TolvanePluginRegistrar {
    void* engine;
    const char* plugin_name;
    HWND (*view_window)(const TolvanePluginRegistrar* registrar);
    void (*add_top_level_message_handler)(const TolvanePluginRegistrar* registrar,
                                          TolvaneTopLevelMessageHandler handler, void* user);
};

typedef void (*TolvaneNextFrameCallback)(void* user);

// Starts the engine with the project and makes its view; NULL when either fails.
typedef TolvaneViewController* (*TolvaneCreateViewControllerFn)(
    int width, int height, const TolvaneEngineProject* project);
// Shuts the engine down and destroys its view.
typedef void (*TolvaneDestroyViewControllerFn)(TolvaneViewController* controller);
// The view, or NULL when the engine has none.
typedef TolvaneView* (*TolvaneGetViewFn)(TolvaneViewController* controller);
// The view's native child window, to embed into the main window.
typedef HWND (*TolvaneGetViewWindowFn)(TolvaneView* view);
// The engine and every registered plug-in handler see the main window's message first.
typedef int (*TolvaneHandleTopLevelMessageFn)(TolvaneViewController* controller, HWND window,
                                              UINT message, WPARAM wparam, LPARAM lparam,
                                              LRESULT* result);
// Called once, on the UI thread, after the next frame is drawn.
typedef void (*TolvaneSetNextFrameCallbackFn)(TolvaneViewController* controller,
                                              TolvaneNextFrameCallback callback, void* user);
typedef void (*TolvaneForceRedrawFn)(TolvaneViewController* controller);
typedef void (*TolvaneReloadSystemFontsFn)(TolvaneViewController* controller);
typedef UINT (*TolvaneGetDpiForMonitorFn)(HMONITOR monitor);
// Makes the engine's own output follow standard streams the host has just redirected.
typedef void (*TolvaneResyncOutputStreamsFn)(void);
// The registrar for one plug-in, owned by the engine and valid while it runs.
typedef TolvanePluginRegistrar* (*TolvaneGetRegistrarFn)(TolvaneViewController* controller,
                                                         const char* plugin_name);

// The exported names, in the order above.
#define TOLVANE_ENGINE_CREATE_VIEW_CONTROLLER "tolvane_engine_create_view_controller"
#define TOLVANE_ENGINE_DESTROY_VIEW_CONTROLLER "tolvane_engine_destroy_view_controller"
#define TOLVANE_ENGINE_GET_VIEW "tolvane_engine_get_view"
#define TOLVANE_ENGINE_GET_VIEW_WINDOW "tolvane_engine_get_view_window"
#define TOLVANE_ENGINE_HANDLE_TOP_LEVEL_MESSAGE "tolvane_engine_handle_top_level_message"
#define TOLVANE_ENGINE_SET_NEXT_FRAME_CALLBACK "tolvane_engine_set_next_frame_callback"
#define TOLVANE_ENGINE_FORCE_REDRAW "tolvane_engine_force_redraw"
#define TOLVANE_ENGINE_RELOAD_SYSTEM_FONTS "tolvane_engine_reload_system_fonts"
#define TOLVANE_ENGINE_GET_DPI_FOR_MONITOR "tolvane_engine_get_dpi_for_monitor"
#define TOLVANE_ENGINE_RESYNC_OUTPUT_STREAMS "tolvane_engine_resync_output_streams"
#define TOLVANE_ENGINE_GET_REGISTRAR "tolvane_engine_get_registrar"

// Each plug-in library exports one registration function.
typedef void (*TolvanePluginRegisterFn)(TolvanePluginRegistrar* registrar);

#ifdef __cplusplus
}
#endif
