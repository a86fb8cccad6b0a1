#pragma once

// Makes the system look light or dark to the application, the way a desktop's palette change
// reaches it.

#include "app/theme/theme.h"

#include <QGuiApplication>
#include <QPalette>

namespace tolvane::test {

inline void setSystemBrightness(Brightness brightness) {
    QPalette palette;
    const bool dark = brightness == Brightness::Dark;
    palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x24) : QColor(0xF0, 0xF0, 0xF0));
    palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
    QGuiApplication::setPalette(palette);
}

} // namespace tolvane::test
