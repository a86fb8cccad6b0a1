#pragma once

#include <QtCore/qglobal.h>

#if defined(TOLVANE_PLATFORM_BUILD)
#define TOLVANE_PLATFORM_EXPORT Q_DECL_EXPORT
#else
#define TOLVANE_PLATFORM_EXPORT Q_DECL_IMPORT
#endif
