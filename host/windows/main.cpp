#include "engine_library.h"
#include "engine_window.h"
#include "utils.h"

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <string>

int APIENTRY wWinMain(_In_ HINSTANCE, _In_opt_ HINSTANCE, _In_ wchar_t*, _In_ int) {
    const std::wstring directory = GetExecutableDirectory();
    // By absolute path only: the loader never searches for the engine.
    std::string engine_error;
    const EngineLibrary* engine =
        EngineLibrary::Load(directory + L"\\data\\tolvane_engine.dll", engine_error);

    SetUpConsole(engine ? engine->resync_output_streams : nullptr);
    if (!engine) {
        std::fprintf(stderr, "tolvanevpn: %s\n", engine_error.c_str());
        return EXIT_FAILURE;
    }

    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    EngineProject project = EngineProject::FromDataDirectory(directory);
    project.arguments = GetCommandLineArguments();

    EngineWindow window(project);
    if (!window.Create(L"tolvanevpn", {10, 10}, {1280, 720})) {
        ::CoUninitialize();
        return EXIT_FAILURE;
    }
    window.SetQuitOnClose(true);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }

    ::CoUninitialize();
    return EXIT_SUCCESS;
}
