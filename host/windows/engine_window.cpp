#include "engine_window.h"

#include "plugin_registrant.h"

#include <utility>

EngineProject EngineProject::FromDataDirectory(const std::wstring& executable_directory) {
    const std::wstring data = executable_directory + L"\\data\\";
    EngineProject project;
    project.assets_path = data + L"assets";
    project.icu_data_path = data + L"icudtl.dat";
    project.app_library_path = data + L"app.dll";
    return project;
}

EngineWindow::EngineWindow(EngineProject project)
    : project_(std::move(project)) {}

EngineWindow::~EngineWindow() = default;

bool EngineWindow::OnCreate() {
    if (!Win32Window::OnCreate())
        return false;

    std::vector<const char*> argv;
    argv.reserve(project_.arguments.size());
    for (const std::string& argument : project_.arguments)
        argv.push_back(argument.c_str());
    const TolvaneEngineProject project{project_.assets_path.c_str(), project_.icu_data_path.c_str(),
                                       project_.app_library_path.c_str(),
                                       static_cast<int>(argv.size()), argv.data()};

    const RECT frame = GetClientArea();
    view_controller_ = std::make_unique<ViewController>(frame.right - frame.left,
                                                        frame.bottom - frame.top, project);
    if (!view_controller_->engine())
        return false;

    RegisterPlugins(*view_controller_);
    SetChildContent(view_controller_->view_window());

    // Shown only once the first frame is ready, so no empty window flashes up.
    const EngineLibrary* engine = EngineLibrary::Get();
    engine->set_next_frame_callback(
        view_controller_->engine(), [](void* self) { static_cast<EngineWindow*>(self)->Show(); },
        this);
    engine->force_redraw(view_controller_->engine());
    return true;
}

void EngineWindow::OnDestroy() {
    view_controller_ = nullptr;
    Win32Window::OnDestroy();
}

LRESULT EngineWindow::MessageHandler(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) noexcept {
    // The engine and its plug-ins see the message first; the window manager plug-in takes the
    // close request this way while the application holds the close button.
    if (view_controller_ && view_controller_->engine()) {
        LRESULT result = 0;
        if (EngineLibrary::Get()->handle_top_level_message(view_controller_->engine(), window,
                                                           message, wparam, lparam, &result))
            return result;
    }
    if (message == WM_FONTCHANGE && view_controller_ && view_controller_->engine())
        EngineLibrary::Get()->reload_system_fonts(view_controller_->engine());
    return Win32Window::MessageHandler(window, message, wparam, lparam);
}
