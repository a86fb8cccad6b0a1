// Takes the place of the system's dwmapi.dll for the program under test (through a DLL override),
// so the test sees the title-bar attribute the program sets; Wine keeps no such state to read back.

#include "stand_in_log.h"

extern "C" __declspec(dllexport) HRESULT WINAPI
    DwmSetWindowAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
    if (size == sizeof(BOOL))
        StandInLog("dwm attribute %lu = %d", attribute, *static_cast<const BOOL*>(value));
    else
        StandInLog("dwm attribute %lu size %lu", attribute, size);
    return S_OK;
}
