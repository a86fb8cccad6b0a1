#pragma once

#include <QUrl>

class QQmlEngine;

namespace tolvane {

// Makes the shell's QML module (theme, texts, router, shared components) and every feature's
// module (the screens) importable in `engine`.
void prepareQmlEngine(QQmlEngine& engine);

// The root component: TolvaneVpnApp in its window.
QUrl rootComponentUrl();

} // namespace tolvane
