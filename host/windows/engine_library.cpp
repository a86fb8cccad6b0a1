#include "engine_library.h"

#include <cstdio>

namespace {

const EngineLibrary* g_engine = nullptr;

template <class Fn>
bool Resolve(HMODULE module, const char* name, Fn& target, std::string& error) {
    target = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    if (!target)
        error = std::string("the engine library has no ") + name;
    return target != nullptr;
}

} // namespace

const EngineLibrary* EngineLibrary::Load(const std::wstring& path, std::string& error) {
    if (g_engine)
        return g_engine;
    // The altered search path lets the engine find its own dependencies beside it in "data".
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        error = "cannot load the engine library (error " + std::to_string(::GetLastError()) + ")";
        return nullptr;
    }
    static EngineLibrary library;
    EngineLibrary& l = library;
    const bool ok =
        Resolve(module, TOLVANE_ENGINE_CREATE_VIEW_CONTROLLER, l.create_view_controller, error) &&
        Resolve(module, TOLVANE_ENGINE_DESTROY_VIEW_CONTROLLER, l.destroy_view_controller, error) &&
        Resolve(module, TOLVANE_ENGINE_GET_VIEW, l.get_view, error) &&
        Resolve(module, TOLVANE_ENGINE_GET_VIEW_WINDOW, l.get_view_window, error) &&
        Resolve(module, TOLVANE_ENGINE_HANDLE_TOP_LEVEL_MESSAGE, l.handle_top_level_message,
                error) &&
        Resolve(module, TOLVANE_ENGINE_SET_NEXT_FRAME_CALLBACK, l.set_next_frame_callback, error) &&
        Resolve(module, TOLVANE_ENGINE_FORCE_REDRAW, l.force_redraw, error) &&
        Resolve(module, TOLVANE_ENGINE_RELOAD_SYSTEM_FONTS, l.reload_system_fonts, error) &&
        Resolve(module, TOLVANE_ENGINE_GET_DPI_FOR_MONITOR, l.get_dpi_for_monitor, error) &&
        Resolve(module, TOLVANE_ENGINE_RESYNC_OUTPUT_STREAMS, l.resync_output_streams, error) &&
        Resolve(module, TOLVANE_ENGINE_GET_REGISTRAR, l.get_registrar, error);
    if (!ok) {
        ::FreeLibrary(module);
        return nullptr;
    }
    g_engine = &library;
    return g_engine;
}

const EngineLibrary* EngineLibrary::Get() {
    return g_engine;
}

ViewController::ViewController(int width, int height, const TolvaneEngineProject& project)
    : library_(EngineLibrary::Get()) {
    if (library_)
        controller_ = library_->create_view_controller(width, height, &project);
    if (controller_)
        view_ = library_->get_view(controller_);
    if (!controller_ || !view_) {
        std::fputs("Failed to create view controller.\n", stderr);
        std::fflush(stderr);
        if (controller_)
            library_->destroy_view_controller(controller_);
        controller_ = nullptr;
        view_ = nullptr;
    }
}

ViewController::~ViewController() {
    if (controller_)
        library_->destroy_view_controller(controller_);
}

HWND ViewController::view_window() const {
    return view_ ? library_->get_view_window(view_) : nullptr;
}

TolvanePluginRegistrar* ViewController::registrar(const char* plugin_name) const {
    return controller_ ? library_->get_registrar(controller_, plugin_name) : nullptr;
}
