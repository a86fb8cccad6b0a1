// A stand-in plug-in (test only), built once per name for the plug-ins that have no Windows
// build yet: the push core and the screen information. It logs its registration.

#include "engine_api.h"
#include "stand_in_log.h"

#ifndef TOLVANE_STAND_IN_NAME
#error "TOLVANE_STAND_IN_NAME names the plug-in"
#endif

#define TOLVANE_CONCAT2(a, b, c) a##b##c
#define TOLVANE_CONCAT(a, b, c) TOLVANE_CONCAT2(a, b, c)
#define TOLVANE_REGISTER TOLVANE_CONCAT(tolvane_, TOLVANE_STAND_IN_NAME, _register)
#define TOLVANE_STR2(x) #x
#define TOLVANE_STR(x) TOLVANE_STR2(x)

#ifdef TOLVANE_STAND_IN_STATIC
#define TOLVANE_STAND_IN_EXPORT
#else
#define TOLVANE_STAND_IN_EXPORT __declspec(dllexport)
#endif

extern "C" TOLVANE_STAND_IN_EXPORT void TOLVANE_REGISTER(TolvanePluginRegistrar* registrar) {
    StandInLog("register %s registrar=%s view=%d", TOLVANE_STR(TOLVANE_STAND_IN_NAME),
               registrar ? registrar->plugin_name : "none",
               registrar && registrar->view_window(registrar) ? 1 : 0);
}
